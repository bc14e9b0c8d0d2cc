#!/usr/bin/env bash
# Runs the examples of a page and compares what each command prints, and
# its exit status, with what the page shows, so that no example can drift
# from the programs:
#   tests/transcripts.sh BIN_DIR PAGE.md ...
#   tests/transcripts.sh --wine WINDOWS_DIR BIN_DIR PAGE.txt ...
#
# What is read, in a Markdown page (the first form, with the programs of
# BIN_DIR first on the PATH, each command run by bash):
# - a heading of the first two levels ("# " or "## ") starts a fresh game,
#   made by `vek-mkgame DIR 1` when its first example runs ("### " does not);
# - a fenced block whose first line begins with "$ " is a transcript: each
#   "$ " line a command, the lines after it up to the next one its output
#   (standard output and standard error), and a last line "[exit N]" its
#   exit status when that is not 0;
# - a fenced block right after the line "<!-- file: NAME -->" is the file
#   NAME shown whole;
# - a fenced block right after "<!-- edit: NAME -->" is an edit of NAME:
#   each line that begins with "-" is a line of the file as it stands (it
#   must be there exactly once), and the line that begins with "+" after it
#   is what it becomes.
# In a plain-text page (--wine: run under Wine in a game folder that holds
# the unpacked package, as a player who unzipped it there; each command run
# by cmd.exe from a batch file):
# - a line underlined with "=" is such a heading;
# - a frame is opened by a line of dashes, or by "----- TITLE -----", and
#   closed by a line of dashes; its lines are a file shown whole when TITLE
#   is its name, an edit as above when TITLE is "edit NAME", and a
#   transcript when there is no TITLE: each line that begins with
#   "C:\Games\Orion2>" is a command.
# Every file shown is written into each game made after it (a later one of
# the same name replacing it); one shown where the section's game already
# holds that file must equal it. State carries through a section in order.
set -uo pipefail

wine_dir=""
if [ "${1:-}" = --wine ]; then
  wine_dir=$(cd "${2:?}" && pwd)
  shift 2
fi
bin=$(cd "${1:?usage: transcripts.sh [--wine WINDOWS_DIR] BIN_DIR PAGE...}" && pwd)
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$bin:$PATH" LC_ALL=C
if [ -n "$wine_dir" ]; then
  wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
  export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$work/prefix} WINEDLLOVERRIDES="mscoree,mshtml="
  # The first start of Wine creates its prefix; keep that out of the runs.
  "$wine" cmd /c exit 0 >/dev/null 2>&1 || true
fi
prompt='C:\Games\Orion2>'

failed=0
games=0
game=""       # the current section's game, made when first needed
shown=()      # the names of the files shown so far, in order
declare -A shown_text=()

fail() {  # page:line, what went wrong
  echo "FAIL $1: $2"
  failed=1
}

new_section() { game=""; }

need_game() {
  [ -n "$game" ] && return 0
  games=$((games + 1))
  game=$work/game$games
  vek-mkgame "$game" 1 >/dev/null || { echo "vek-mkgame failed" >&2; exit 1; }
  if [ -n "$wine_dir" ]; then cp "$wine_dir"/* "$game"/; fi
  local name
  for name in "${shown[@]}"; do printf '%s' "${shown_text[$name]}" >"$game/$name"; done
}

show_file() {  # where, name, text
  local where=$1 name=$2 text=$3
  case "$name" in */* | *\\* | .* | "") fail "$where" "a file shown may only be named, not placed: $name"; return ;; esac
  [ -n "${shown_text[$name]+set}" ] || shown+=("$name")
  shown_text[$name]=$text
  if [ -n "$game" ] && [ -e "$game/$name" ]; then
    # A file the programs made: the page must show it as it is.
    if [ "$(tr -d '\r' <"$game/$name")" != "${text%$'\n'}" ]; then
      fail "$where" "$name is not as shown; it holds:"
      tr -d '\r' <"$game/$name" | sed 's/^/  | /'
    fi
  elif [ -n "$game" ]; then
    printf '%s' "$text" >"$game/$name"
  fi
}

edit_file() {  # where, name, the edit's lines
  local where=$1 name=$2 lines=$3 old="" line
  need_game
  [ -f "$game/$name" ] || { fail "$where" "no $name to edit"; return; }
  while IFS= read -r line; do
    case "$line" in
      -*) old=${line#-} ;;
      +*)
        local count
        count=$(tr -d '\r' <"$game/$name" | grep -cxF -- "$old")
        if [ "$count" -ne 1 ]; then
          fail "$where" "$name holds the line to change $count times: $old"
          return
        fi
        # Line by line, the file's line ends kept as they are.
        OLD=$old NEW=${line#+} awk '{ cr = sub(/\r$/, ""); if ($0 == ENVIRON["OLD"]) $0 = ENVIRON["NEW"];
          printf "%s%s\n", $0, cr ? "\r" : "" }' "$game/$name" >"$work/edited" && cat "$work/edited" >"$game/$name"
        ;;
      *) fail "$where" "an edit's line begins with - or +: $line" ;;
    esac
  done <<<"${lines%$'\n'}"
}

run_command() {  # command; prints its output and then its status
  local out status
  if [ -z "$wine_dir" ]; then
    out=$(cd "$game" && bash -c "$1" 2>&1)
    status=$?
  else
    printf '@echo off\r\n%s\r\n' "$1" >"$work/run.bat"
    for _ in 1 2 3; do
      # Wine, under load, now and then fails to start a process: a run
      # that printed nothing where the page shows output is started again.
      out=$(cd "$game" && "$wine" cmd /c '..\run.bat' 2>&1 </dev/null | tr -d '\r'
        exit "${PIPESTATUS[0]}")
      status=$?
      [ -n "$out" ] || [ -z "$2" ] || continue
      break
    done
  fi
  printf '%s' "$out"
  [ "$status" -eq 0 ] || printf '\n[exit %s]' "$status"
}

check_transcript() {  # where, the block's lines
  local where=$1 lines=$2 cmd="" expected="" line have=0
  need_game
  flush() {
    [ "$have" -eq 1 ] || return 0
    local got
    got=$(run_command "$cmd" "$expected")
    got=${got#$'\n'}
    if [ "$got" != "${expected%$'\n'}" ]; then
      fail "$where" "$cmd"
      diff <(printf '%s\n' "${expected%$'\n'}") <(printf '%s\n' "$got") | sed 's/^/  /'
    fi
  }
  while IFS= read -r line; do
    if [ -z "$wine_dir" ] && [[ $line == '$ '* ]]; then
      flush
      cmd=${line#\$ } expected="" have=1
    elif [ -n "$wine_dir" ] && [[ $line == "$prompt"* ]]; then
      flush
      cmd=${line#"$prompt"} expected="" have=1
    elif [ "$have" -eq 1 ]; then
      expected+=$line$'\n'
    elif [ -n "$line" ]; then
      fail "$where" "output before any command: $line"
    fi
  done <<<"${lines%$'\n'}"
  flush
}

# Markdown: headings, markers and fenced blocks.
read_markdown() {  # page, and the name its messages give it
  local page=${2:-$1} n=0 line marker="" fence=0 start=0 block=""
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    line=${line%$'\r'}
    if [ "$fence" -eq 1 ]; then
      if [[ $line == '```'* ]]; then
        fence=0
        case "$marker" in
          file:*) show_file "$page:$start" "${marker#file: }" "$block" ;;
          edit:*) edit_file "$page:$start" "${marker#edit: }" "$block" ;;
          *) [[ $block == '$ '* ]] && check_transcript "$page:$start" "$block" ;;
        esac
        marker=""
      else
        block+=$line$'\n'
      fi
    elif [[ $line == '```'* ]]; then
      fence=1 start=$n block=""
    elif [[ $line =~ ^\<!--\ (file|edit):\ (.+)\ --\>$ ]]; then
      marker="${BASH_REMATCH[1]}: ${BASH_REMATCH[2]}"
    elif [[ $line =~ ^#{1,2}\  ]]; then
      new_section
      marker=""
    elif [ -n "$line" ]; then
      marker=""
    fi
  done <"$1"
}

# A manual page: its EXAMPLES section as Markdown, line for line, so that
# messages give the page's own lines. Each no-fill block is a fenced one,
# its strings and escapes as the page renders them on Linux; a comment
# ".\" file: NAME" or ".\" edit: NAME" is a marker, prose resets one, and
# requests count as blank lines.
man_as_markdown() {  # page
  awk '
    /^\.SH / { examples = ($0 ~ /^\.SH EXAMPLES/); print examples ? "## EXAMPLES" : "## "; next }
    !examples { print ""; next }
    /^\.\\" (file|edit): / { sub(/^\.\\" /, ""); print "<!-- " $0 " -->"; next }
    /^\.nf/ { nf = 1; print "```"; next }
    /^\.fi/ { nf = 0; print "```"; next }
    nf {
      gsub(/\\\*\[prompt\]/, "$ "); gsub(/\\\*\[vekmod\]/, "vek-mod"); gsub(/\\\*\[vek\]/, "vek")
      gsub(/\\-/, "-"); gsub(/\\&/, ""); gsub(/\\e/, "\\")
      print; next
    }
    /^[.\047]/ { print ""; next }
    { print "prose" }
  ' "$1"
}

# Plain text: underlined headings and frames of dashes.
read_text() {  # page
  local page=$1 n=0 line prev="" inside=0 title="" start=0 block=""
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    line=${line%$'\r'}
    if [ "$inside" -eq 1 ]; then
      if [[ $line =~ ^-{5,}$ ]]; then
        inside=0
        case "$title" in
          "") check_transcript "$page:$start" "$block" ;;
          "edit "*) edit_file "$page:$start" "${title#edit }" "$block" ;;
          *) show_file "$page:$start" "$title" "$block" ;;
        esac
      else
        block+=$line$'\n'
      fi
    elif [[ $line =~ ^-{5,}$ ]]; then
      inside=1 title="" start=$n block=""
    elif [[ $line =~ ^-{5,}\ (.+)\ -{5,}$ ]]; then
      inside=1 title=${BASH_REMATCH[1]} start=$n block=""
    elif [[ $line =~ ^=+$ ]] && [ -n "$prev" ]; then
      new_section
    fi
    prev=$line
  done <"$page"
  [ "$inside" -eq 0 ] || fail "$page:$start" "a frame that is never closed"
}

for page in "$@"; do
  new_section
  shown=()
  shown_text=()
  case "$page" in
    *.md) read_markdown "$page" ;;
    *.[1-9])
      man_as_markdown "$page" >"$work/page.md"
      read_markdown "$work/page.md" "$page"
      ;;
    *) read_text "$page" ;;
  esac
done
if [ "$games" -eq 0 ]; then
  echo "FAIL: no example was run in $*"
  exit 1
fi
[ "$failed" -eq 0 ] && echo "transcripts: every example of $* as shown, in $games games"
exit "$failed"
