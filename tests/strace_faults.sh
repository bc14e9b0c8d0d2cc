#!/usr/bin/env bash
# Refuses, with EIO, each system call of the real vek in turn, with strace,
# in three runs: a first translation (which keeps the originals), a second
# translation (the originals already kept, the game files already modded)
# and an extraction over an edited script (which keeps it as .bak). After
# each refused call:
#   - the run says "No error." exactly when its status is 0, and then the
#     files are all in their new state (an error that the program rightly
#     gets past, a close after everything is durable, say); a failure is
#     never put down to the (good) script's text;
#   - each game file is byte for byte old or new, never the archive new
#     with the executable old, and keeps its mode;
#   - each kept original is absent or whole, and in the second translation
#     exactly as it was; in the extraction the edited script is whole in
#     the script or its .bak, and the game files untouched;
#   - the same command run again says "No error.", leaves the new state and
#     no *.vek-new in the game directory or in vek-originals.
# A refused write of the program's own output (file descriptor 1) may keep
# "No error." from being printed (the output stream stays failed after it);
# there the status alone must agree with the files.
#
# strace counts injections per system call name, so the i-th call overall,
# being the k-th call of its name S, is reached with
# -e inject=S:error=EIO:when=k.
#
# Usage: tests/strace_faults.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: strace_faults.sh BUILD_DIR}" && pwd)
vek=$build/vek
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
games="orion2~1.exe techname.lbx"

# The first game (seed 2) and two scripts from another game (seed 1): the
# second differs from the first in the version string and a name, so that
# each flow changes both game files.
mkdir "$work/a" "$work/first"
"$build/vek-mkgame" "$work/a" 1 >/dev/null
"$build/vek-mkgame" "$work/first" 2 >/dev/null
(cd "$work/a" && "$vek" -e s.txt >/dev/null)
sed 's/Orion2 sample 1.40/Faulted 2.0/' "$work/a/s.txt" >"$work/first/s.txt"
sed 's/Faulted 2.0/Faulted 3.0/; s/"Stellar Stellar 83"/"Stellar Faulted 83"/' \
  "$work/first/s.txt" >"$work/first/s2.txt"
cmp -s "$work/first/s.txt" "$work/first/s2.txt" && { echo "the second script is no edit" >&2; exit 1; }
# Bytes after the archive's names, which vek does not model but carries
# over: an archive taken for missing and made anew loses them.
printf 'bytes after the names' >>"$work/first/techname.lbx"

game=$work/game
sums() { (cd "$1" && md5sum -- "${@:2}" 2>/dev/null | awk '{print $1}' | tr '\n' ' '); }
listing() { (cd "$1" && ls -A | tr '\n' ' '); }
modes() { (cd "$1" && stat -c %a -- "${@:2}" | tr '\n' ' '); }
# Each file of DIR named in FILES, as "old", "new", "absent" or TORN,
# against the copies in OLD and NEW.
classify() {
  local dir=$1 old=$2 new=$3 f state=""
  shift 3
  for f in "$@"; do
    if [ ! -e "$dir/$f" ]; then state+="$f:absent "
    elif cmp -s "$dir/$f" "$new/$f"; then state+="$f:new "
    elif cmp -s "$dir/$f" "$old/$f"; then state+="$f:old "
    else state+="$f:TORN "; fi
  done
  echo "$state"
}

# The state before (OLD) and after (NEW) a good run of the flow's command,
# and the calls of that run as "name k line" (the k-th call of that name
# and its trace line); the execve that starts the program comes before
# strace can refuse anything.
prepare() {
  local flow=$1
  shift
  cp -a "$work/old$flow" "$work/new$flow"
  (cd "$work/new$flow" && strace -f -qq -o "$work/trace$flow" "$vek" "$@" >"$work/out$flow")
  [ "$(tail -n 1 "$work/out$flow")" = "No error." ] || { echo "flow $flow: the good run failed" >&2; exit 1; }
  # strace pads the pid to five columns, so one or more blanks follow it.
  sed -En 's/^[0-9]+ +([a-z_0-9]+)\(/\1 &/p' "$work/trace$flow" | awk '{n[$1]++; $2 = n[$1]; print}' |
    grep -v '^execve 1 ' >"$work/calls$flow"
  # A trace read wrongly must not pass as a run with nothing to refuse.
  grep -E '^(rename(at2?)?|fsync) ' "$work/calls$flow" >/dev/null || {
    echo "flow $flow: no rename or fsync among the traced calls: the trace was not read" >&2
    exit 1
  }
}

# What must hold of the game directory after a refused run of each flow
# (check_run FLOW) and after the rerun (check_done FLOW); each prints what
# is wrong, nothing when all is well.
check_games() {
  local flow=$1 state
  state=$(classify "$game" "$work/old$flow" "$work/new$flow" $games)
  case "$state" in
    *TORN* | *absent* | *"orion2~1.exe:old techname.lbx:new"*) echo "game files $state" ;;
  esac
  [ "$flow" != 3 ] || [ "$(sums "$game" $games)" = "$(sums "$work/old3" $games)" ] ||
    echo "the extraction changed the game files"
  [ "$(modes "$game" $games)" = "644 644 " ] || echo "game file modes $(modes "$game" $games)"
}
check_originals() {
  local flow=$1 state
  state=$(classify "$game/vek-originals" "$work/first" "$work/first" $games)
  case "$flow:$state" in
    1:*TORN*) echo "originals $state" ;;
    2:* | 3:*) [ "$state" = "orion2~1.exe:new techname.lbx:new " ] || echo "originals $state" ;;
  esac
}
check_script() {
  local state
  state=$(classify "$game" "$work/old3" "$work/new3" s.txt)
  case "$state" in *TORN* | *absent*) echo "script $state" ;; esac
  # The edited script is in s.txt, or (the new s.txt in place) in s.txt.bak;
  # s.txt.bak is the edited script or the older one.
  cmp -s "$game/s.txt" "$work/old3/s.txt" || cmp -s "$game/s.txt.bak" "$work/old3/s.txt" ||
    echo "the edited script is lost: $state"
  cmp -s "$game/s.txt.bak" "$work/old3/s.txt" || cmp -s "$game/s.txt.bak" "$work/old3/s.txt.bak" ||
    echo "s.txt.bak $(classify "$game" "$work/old3" "$work/old3" s.txt.bak)"
  [ "$(modes "$game" s.txt)" = "644 " ] || echo "script mode $(modes "$game" s.txt)"
}
check_run() {
  check_games "$1"
  check_originals "$1"
  [ "$1" != 3 ] || check_script
}
check_done() {
  local flow=$1
  [ "$(sums "$game" $games s.txt s.txt.bak)" = "$(sums "$work/new$flow" $games s.txt s.txt.bak)" ] ||
    echo "files not the new ones: $(classify "$game" "$work/old$flow" "$work/new$flow" $games s.txt s.txt.bak)"
  [ "$(listing "$game")" = "$(listing "$work/new$flow")" ] || echo "directory holds: $(listing "$game")"
  [ "$(listing "$game/vek-originals")" = "$games " ] || echo "vek-originals holds: $(listing "$game/vek-originals")"
  [ "$(modes "$game" vek-originals)" = "700 " ] || echo "vek-originals mode $(modes "$game" vek-originals)"
  [ "$(modes "$game" $games s.txt)" = "644 644 644 " ] || echo "modes $(modes "$game" $games s.txt)"
  check_originals 2
}

failures=0
# Refuses each call of flow FLOW, a run of vek with ARGS in a copy of
# old$FLOW, and checks the files after it and after a rerun.
sweep() {
  local flow=$1 name k line status out bad
  shift
  prepare "$flow" "$@"
  [ "$flow" = 3 ] || tail -c 21 "$work/new$flow/techname.lbx" | grep -q '^bytes after the names$' ||
    { echo "flow $flow: the translation lost the archive's bytes after its names" >&2; exit 1; }
  local -A results=()
  local points=0
  while read -r name k line; do
    points=$((points + 1))
    rm -rf "$game"
    cp -a "$work/old$flow" "$game"
    out=$(cd "$game" && strace -f -qq -o /dev/null -e trace="$name" \
      -e inject="$name":error=EIO:when="$k" "$vek" "$@" 2>"$work/stderr") && status=0 || status=$?
    out=$(tail -n 1 <<<"$out")
    bad=""
    if [ "$status" -eq 0 ]; then
      # The run claims success: everything must be done.
      case "$out" in
        "No error.") ;;
        *) [[ $line == "write(1, "* ]] || bad+=" status 0 without \"No error.\";" ;;
      esac
      bad+=$(check_done "$flow" | sed 's/^/ after the run: /; s/$/;/' | tr -d '\n')
      results["0"]=$((${results["0"]:-0} + 1))
    else
      [ "$out" != "No error." ] || bad+=" \"No error.\" with status $status;"
      # The scripts are good: a refused call is never blamed on their text.
      case "$out" in
        "Line "* | "Unsupported VEK version"* | "Version string too long") bad+=" a good script refused;" ;;
      esac
      results["$status $out"]=$((${results["$status $out"]:-0} + 1))
      # A run that ends otherwise than by its result (a crash in the C
      # library's start, say) is listed for the reader; its files are
      # checked like any other's.
      [ "$status" -eq 2 ] || echo "  flow $flow, $name #$k refused ($line): status $status, said \"$out\" $(head -c 200 "$work/stderr")"
    fi
    bad+=$(check_run "$flow" | sed 's/^/ /; s/$/;/' | tr -d '\n')
    rerun=$(cd "$game" && "$vek" "$@" 2>/dev/null | tail -n 1)
    [ "$rerun" = "No error." ] || bad+=" rerun said: $rerun;"
    bad+=$(check_done "$flow" | sed 's/^/ after the rerun: /; s/$/;/' | tr -d '\n')
    if [ -n "$bad" ]; then
      echo "flow $flow, $name #$k refused ($line): status $status, said \"$out\";$bad" >&2
      failures=$((failures + 1))
    fi
  done <"$work/calls$flow"
  echo "flow $flow (vek $*): $points calls refused in turn"
  for r in "${!results[@]}"; do echo "  status $r: ${results[$r]} runs"; done
}

# 1. The first translation: no vek-originals yet.
cp -a "$work/first" "$work/old1"
sweep 1 s.txt

# 2. A second translation: the originals kept, the game files modded by the
# first, another edit.
cp -a "$work/new1" "$work/old2"
sweep 2 s2.txt

# 3. An extraction over an edited script, with an older .bak: the edited
# script goes to s.txt.bak, replacing the older one.
cp -a "$work/new2" "$work/old3"
echo "/ an edit of the user's" >>"$work/old3/s.txt"
echo "/ an older backup" >"$work/old3/s.txt.bak"
sweep 3 -e s.txt
cmp -s "$work/new3/s.txt.bak" "$work/old3/s.txt" || { echo "the extraction kept no .bak of the edited script" >&2; exit 1; }

if [ "$failures" -ne 0 ]; then
  echo "$failures refused calls left a bad state" >&2
  exit 1
fi
echo "every refused call left the game files old or new, the originals and the edited script whole; a rerun completed all"
