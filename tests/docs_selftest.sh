#!/usr/bin/env bash
# The checkers of the pages catch what they are for: each small page below
# is run through transcripts.sh or docs_check.sh, and must pass or fail as
# its case says.
#   tests/docs_selftest.sh SOURCE_DIR BIN_DIR
set -uo pipefail
src=$(cd "${1:?usage: docs_selftest.sh SOURCE_DIR BIN_DIR}" && pwd)
bin=$(cd "${2:?}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fence='```'

judged() {  # checker, case, result it must give, then its command: says ok or FAIL
  local checker=$1 name=$2 want=$3 got
  shift 3
  if "$@" >"$work/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" = "$want" ]; then
    echo "ok   $checker: $name"
  else
    echo "FAIL $checker: $name: expected $want, got $got"
    sed 's/^/  | /' "$work/out"
    failed=1
  fi
}

page_cases() {  # the function that writes the good page, its file's name, the checker's name, then cases
  local page=$1 file=$work/$2 checker=$3 entry name want change
  shift 3
  for entry in "$@"; do
    IFS='|' read -r name want change <<<"$entry"
    "$page" | sed -e "$change" >"$file"
    judged "$checker" "$name" "$want" bash "$src/tests/transcripts.sh" "$bin" "$file"
  done
}

# A page whose examples hold: an extraction, an edit, a translation, a mod
# made and shown, a refusal with its status.
good() {
  cat <<EOF
# Page

$fence
\$ vek -e t.txt
Sorbex 'Orion2v140' editor, v0.3 Oct 2005.
Rebuilt in portable C++ by the vek developers.

Extraction mode.
No error.
$fence

<!-- edit: t.txt -->
$fence
-"Orion2 sample 1.40";
+"Orion2 edited";
$fence

$fence
\$ vek t.txt >/dev/null
\$ vek-mod diff -o a.mod
[exit 1]
$fence

### Still the same game

<!-- file: a.mod -->
$fence
%vekmod=1
%edition=2097152:038678f7

[GAMEVER]
// #0 Orion2 sample 1.40
#0 name: "Orion2 sample 1.40" -> "Orion2 edited"
$fence

## A fresh game, with the mod shown above

$fence
\$ vek-mod apply a.mod
a.mod: 1 changed, 0 already applied
\$ vek-mod apply nothing.mod
nothing.mod: could not be opened
vek-mod: nothing changed
[exit 2]
$fence
EOF
}

# Each case: its name, the result the checker must give, and the change to
# the good page (a sed script) that makes it.
transcript_cases=(
  "the page as it is|pass|"
  "an output line changed|fail|s/^a.mod: 1 changed/a.mod: 2 changed/"
  "an exit status left out|fail|/^\\[exit 1\\]\$/d"
  "an exit status where there is none|fail|s/^\\(a.mod: 1 changed.*\\)\$/\\1\\n[exit 1]/"
  "an output line too many|fail|s/^No error.\$/No error.\\nNo error./"
  "a file shown that differs from the one made|fail|s/-> \"Orion2 edited\"\$/-> \"Orion2 other\"/"
  "an edit whose line is not in the file|fail|s/^-\"Orion2 sample 1.40\";/-\"Orion2 sample 1.41\";/"
  "a section that starts a fresh game without the mod applied before|fail|s/^## A fresh game.*/### The same game/"
)
page_cases good page.md transcripts "${transcript_cases[@]}"

# A manual page whose examples hold, read as its text shows them: the
# prompt and the program's name from strings, minus signs escaped, files
# shown whole after a marker comment, prose and requests between; the
# block outside EXAMPLES is no example.
good_man() {
  cat <<'EOF'
.TH T 1
.ds vekmod vek\-mod
.ds prompt "$\ 
.SH DESCRIPTION
.nf
\*[prompt]\*[vekmod] list
not an example: the section is not EXAMPLES
.fi
.SH EXAMPLES
A mod:
.\" file: a.mod
.PP
.RS
.nf
%vekmod=1
%edition=2097152:038678f7
[TECHNOLOGIES]
Tech5 1: 53316 \-> 2400
.fi
.RE
Applied, and the game's changes as a mod again:
.PP
.nf
\*[prompt]\*[vekmod] apply \-\-dry\-run a.mod
a.mod: 1 changed, 0 already applied
\*[prompt]\*[vekmod] apply a.mod
a.mod: 1 changed, 0 already applied
\*[prompt]\*[vekmod] diff \-o b.mod
[exit 1]
.fi
.\" file: b.mod
.PP
.nf
%vekmod=1
%edition=2097152:038678f7

[TECHNOLOGIES]
Tech5 1: 53316 \-> 2400
.fi
EOF
}
man_cases=(
  "the page as it is|pass|"
  "an output line changed|fail|0,/^a.mod: 1 changed/s//a.mod: 2 changed/"
  "an exit status left out|fail|/^\\[exit 1\\]\$/d"
  "a file shown that differs from the one made|fail|/file: b.mod/,\$s/2400\$/2401/"
)
page_cases good_man page.1 "transcripts of a manual page" "${man_cases[@]}"

# The pages' check: a small tree with a guide and one page under doc/.
docs_cases=(
  "links to a page and to its headings|pass|"
  "a link to a page that is not there|fail|s#(doc/ref.md)#(doc/gone.md)#"
  "a link to a heading that is not there|fail|s/#the-way-back-kept)/#the-way-back)/"
  "a link to a heading of the same page that is not there|fail|s/(#quick-start)/(#slow-start)/"
  "a guide of 25,600 bytes|pass|pad 25600"
  "a guide of 25,601 bytes|fail|pad 25601"
)
for entry in "${docs_cases[@]}"; do
  IFS='|' read -r name want change <<<"$entry"
  script=$change pad=""
  if [[ $change == "pad "* ]]; then script="" pad=${change#pad }; fi
  rm -rf "$work/tree" && mkdir -p "$work/tree/doc"
  printf '# Ref\n\n## The way back, kept\n\nSee the [guide](../README.md#quick-start).\n' >"$work/tree/doc/ref.md"
  printf '# Guide\n\n## Quick start\n\n[ref](doc/ref.md), [back](doc/ref.md#the-way-back-kept), [top](#quick-start).\n`[not a link](nowhere.md)`\n' |
    sed -e "$script" >"$work/tree/README.md"
  if [ -n "$pad" ]; then  # filled up to that many bytes
    size=$(wc -c <"$work/tree/README.md")
    head -c $((pad - size)) /dev/zero | tr '\0' 'x' >>"$work/tree/README.md"
  fi
  judged docs_check "$name" "$want" bash "$src/tests/docs_check.sh" "$work/tree"
done
exit "$failed"
