#!/usr/bin/env bash
# Kills the real vek-mod at every system call of an apply, a restore and a
# remove,
# with strace, and checks after each kill that each game file is byte for
# byte the old one or the new one (never the archive ahead of the
# executable), that each original kept in vek-originals is absent or whole,
# that each file of the log of applied mods in vek-mods is its old or its
# new one (an apply's entry there before a game file is new), that neither
# folder may be written by another user, and that running the same command
# again completes and leaves nothing else in the directory, the log as the
# good run leaves it.
#
# strace counts injections per system call name, so the i-th call overall,
# being the k-th call of its name S, is reached with
# -e inject=S:signal=KILL:when=k.
#
# Usage: tests/strace_kill_mod.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: strace_kill_mod.sh BUILD_DIR}" && pwd)
vekmod=$build/vek-mod
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The unmodded game (seed 2) and a mod that changes every table, the names
# and the version string: the diff to game A (seed 1, its version edited).
mkdir "$work/a" "$work/unmodded"
"$build/vek-mkgame" "$work/a" 1 >/dev/null
"$build/vek-mkgame" "$work/unmodded" 2 >/dev/null
(cd "$work/a" && "$build/vek" -e s.txt >/dev/null && sed -i 's/Orion2 sample 1.40/Killed 2.0/' s.txt &&
  "$build/vek" s.txt >/dev/null)
status=0
(cd "$work/unmodded" && "$vekmod" diff --any-edition -o m.vekmod . "$work/a") || status=$?
[ "$status" -eq 1 ] || { echo "diff found no change (status $status)" >&2; exit 1; }
cp -a "$work/unmodded" "$work/modded"
(cd "$work/modded" && "$vekmod" apply m.vekmod >/dev/null)
cp -a "$work/modded" "$work/restored"
(cd "$work/restored" && "$vekmod" restore >/dev/null)
mkdir "$work/nolog"
[ "$(ls "$work/modded/vek-mods" | tr '\n' ' ')" = "0001-m.vekmod log " ] || {
  echo "the apply logged otherwise: $(ls "$work/modded/vek-mods")" >&2
  exit 1
}

game=$work/game
sums() { (cd "$1" && md5sum orion2~1.exe techname.lbx | awk '{print $1}' | tr '\n' ' '); }
listing() { (cd "$game" && ls -A | tr '\n' ' '); }
# The kept originals: each absent or the unmodded file, byte for byte.
originals() {
  local f state=""
  for f in orion2~1.exe techname.lbx; do
    if [ ! -e "$game/vek-originals/$f" ]; then state+="$f:absent "
    elif cmp -s "$game/vek-originals/$f" "$work/unmodded/$f"; then state+="$f:whole "
    else state+="$f:TORN "; fi
  done
  echo "$state"
}
read -r exe_unmodded lbx_unmodded <<<"$(sums "$work/unmodded")"
read -r exe_modded lbx_modded <<<"$(sums "$work/modded")"
[ "$exe_unmodded" != "$exe_modded" ] && [ "$lbx_unmodded" != "$lbx_modded" ] || {
  echo "the apply changed not both game files" >&2
  exit 1
}
files_after=$(cd "$work/modded" && ls -A | tr '\n' ' ')
# Each file of the log: its OLD or its NEW one (from those folders), whole;
# a new file left by a kill aside, which the next run removes.
log_state() {
  local old=$1 new=$2 f state=""
  [ -d "$game/vek-mods" ] || { echo "none"; return; }
  for f in $(ls -A "$game/vek-mods"); do
    case "$f" in *.vek-new) continue ;; esac
    if [ -e "$new/$f" ] && cmp -s "$game/vek-mods/$f" "$new/$f"; then state+="$f:new "
    elif [ -e "$old/$f" ] && cmp -s "$game/vek-mods/$f" "$old/$f"; then state+="$f:old "
    else state+="$f:TORN "; fi
  done
  echo "$state"
}
# The folders kept beside the game that another user could write.
open_folders() {
  local d
  for d in vek-originals vek-mods; do
    [ -d "$game/$d" ] || continue
    case "$(stat -c %A "$game/$d")" in ?????w* | ????????w*) echo -n "$d " ;; esac
  done
}

failures=0
# One command killed at each of its calls: FROM is the directory it starts
# from, OLD and NEW the checksums of the executable and archive before and
# after it, DONE the last line of its output when it completes.
sweep() {
  local what=$1 from=$2 exe_old=$3 lbx_old=$4 exe_new=$5 lbx_new=$6 log_old=$7 log_new=$8
  shift 8
  local -a calls
  local call name k st state bad
  local -A states=()
  rm -rf "$game" && cp -a "$from" "$game"
  (cd "$game" && strace -f -qq -o "$work/trace" "$vekmod" "$@" >/dev/null)
  [ "$(sums "$game")" = "$exe_new $lbx_new " ] || { echo "$what: the good run left other files" >&2; exit 1; }
  # The calls in order, as "name k"; the execve that starts the program
  # comes before strace can inject anything. strace pads the pid to five
  # columns, so one or more blanks follow it.
  mapfile -t calls < <(sed -En 's/^[0-9]+ +([a-z_0-9]+)\(.*/\1/p' "$work/trace" | awk '{print $1, ++n[$1]}' |
    grep -v '^execve 1$')
  printf '%s\n' "${calls[@]}" | grep -E '^rename(at2?)? ' >/dev/null || {
    echo "$what: no rename among the traced calls: the trace was not read" >&2
    exit 1
  }
  echo "$what makes ${#calls[@]} system calls; killing it at each"
  for call in "${calls[@]}"; do
    read -r name k <<<"$call"
    rm -rf "$game" && cp -a "$from" "$game"
    st=$({ (cd "$game" && exec strace -f -qq -o /dev/null -e trace="$name" \
      -e inject="$name":signal=KILL:when="$k" "$vekmod" "$@" >/dev/null 2>&1) && echo 0 || echo $?; } 2>/dev/null)
    bad=""
    [ "$st" -eq 137 ] || bad="the run was not killed (status $st)"
    read -r exe_now lbx_now <<<"$(sums "$game")"
    state="exe:$([ "$exe_now" = "$exe_new" ] && echo new || { [ "$exe_now" = "$exe_old" ] && echo old || echo TORN; })"
    state+=" lbx:$([ "$lbx_now" = "$lbx_new" ] && echo new || { [ "$lbx_now" = "$lbx_old" ] && echo old || echo TORN; })"
    states[$state]=$((${states[$state]:-0} + 1))
    case "$state" in *TORN*) bad+=" files $state" ;; esac
    # The executable goes first on the way in; on the way back as well.
    [ "$state" = "exe:old lbx:new" ] && bad+=" the archive replaced before the executable"
    case "$(originals)" in *TORN*) bad+=" originals $(originals)" ;; esac
    case "$(log_state "$log_old" "$log_new")" in *TORN*) bad+=" log $(log_state "$log_old" "$log_new")" ;; esac
    # An apply's entry stands before the executable is new.
    if [ "$log_old" = "$work/nolog" ] && [ "$exe_now" = "$exe_new" ] && ! diff -r "$game/vek-mods" "$log_new" >/dev/null 2>&1; then
      bad+=" the executable new before the log"
    fi
    [ -z "$(open_folders)" ] || bad+=" writable by others: $(open_folders)"
    # A remove whose log is shortened is done (the mod is no longer there
    # to name; a copy it left goes with the next run that writes the log),
    # and the log is shortened only once both game files are without it.
    if [ "$1" = remove ] && cmp -s "$game/vek-mods/log" "$log_new/log"; then
      [ "$state" = "exe:new lbx:new" ] || bad+=" the log shortened with the files $state"
    else
      (cd "$game" && "$vekmod" "$@" >/dev/null 2>"$work/rerun.err") || bad+=" rerun failed: $(cat "$work/rerun.err")"
      [ "$(listing)" = "$files_after" ] || bad+=" directory holds: $(listing)"
      diff -r "$game/vek-mods" "$log_new" >/dev/null || bad+=" rerun left the log: $(ls -A "$game/vek-mods" | tr '\n' ' ')"
    fi
    [ "$(sums "$game")" = "$exe_new $lbx_new " ] || bad+=" rerun left other files"
    [ "$(originals)" = "orion2~1.exe:whole techname.lbx:whole " ] || bad+=" rerun left originals $(originals)"
    if [ -n "$bad" ]; then
      echo "$what killed at $name #$k: $bad" >&2
      failures=$((failures + 1))
    fi
  done
  for s in "${!states[@]}"; do echo "  $s after ${states[$s]} kills"; done
}

sweep "vek-mod apply" "$work/unmodded" "$exe_unmodded" "$lbx_unmodded" "$exe_modded" "$lbx_modded" \
  "$work/nolog" "$work/modded/vek-mods" apply m.vekmod
sweep "vek-mod restore" "$work/modded" "$exe_modded" "$lbx_modded" "$exe_unmodded" "$lbx_unmodded" \
  "$work/modded/vek-mods" "$work/restored/vek-mods" restore
sweep "vek-mod remove" "$work/modded" "$exe_modded" "$lbx_modded" "$exe_unmodded" "$lbx_unmodded" \
  "$work/modded/vek-mods" "$work/restored/vek-mods" remove 1
if [ "$failures" -ne 0 ]; then
  echo "$failures kills left a bad state" >&2
  exit 1
fi
echo "every kill of an apply, a restore or a remove left each game file old or new, each kept original absent or whole and each file of the log old or new; a rerun completed"
