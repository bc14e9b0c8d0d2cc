#!/usr/bin/env bash
# Kills the real vek at every system call of one translation, with strace,
# and checks after each kill that each game file is byte for byte the old
# one or the new one (never the archive new with the executable old), that
# each original kept in vek-originals is absent or whole, and that running
# the same translation again completes all and leaves nothing else in the
# directory. It also checks the order of each new file's requests.
#
# strace counts injections per system call name, so the i-th call overall,
# being the k-th call of its name S, is reached with
# -e inject=S:signal=KILL:when=k.
#
# Usage: tests/strace_kill.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: strace_kill.sh BUILD_DIR}" && pwd)
vek=$build/vek
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The old game (seed 2) and a script from another game (seed 1) with an
# edited version string: every block, the names and the string change.
mkdir "$work/a" "$work/old"
"$build/vek-mkgame" "$work/a" 1 >/dev/null
"$build/vek-mkgame" "$work/old" 2 >/dev/null
(cd "$work/a" && "$vek" -e s.txt >/dev/null)
sed 's/Orion2 sample 1.40/Killed 2.0/' "$work/a/s.txt" >"$work/old/s.txt"

game=$work/game
reset_game() {
  rm -rf "$game"
  cp -a "$work/old" "$game"
}
sums() { (cd "$game" && md5sum orion2~1.exe techname.lbx | awk '{print $1}' | tr '\n' ' '); }
# The kept originals: each absent or the old file, byte for byte.
originals() {
  local f state=""
  for f in orion2~1.exe techname.lbx; do
    if [ ! -e "$game/vek-originals/$f" ]; then state+="$f:absent "
    elif cmp -s "$game/vek-originals/$f" "$work/old/$f"; then state+="$f:whole "
    else state+="$f:TORN "; fi
  done
  echo "$state"
}
listing() { (cd "$game" && ls -A | tr '\n' ' '); }

reset_game
read -r exe_old lbx_old <<<"$(sums)"
files=$(listing)
files_after="${files}vek-originals vek.lock "  # the run lock's file stays
(cd "$game" && strace -f -qq -o "$work/trace" "$vek" s.txt >/dev/null)
read -r exe_new lbx_new <<<"$(sums)"
[ "$exe_old" != "$exe_new" ] && [ "$lbx_old" != "$lbx_new" ] || {
  echo "the translation changed nothing" >&2
  exit 1
}

# Each new file is private until its mode is set, flushed with its mode,
# and held (locked) until after its rename: fchmod before fsync, rename
# before close.
order_ok=$(awk '
  /openat\(.*\.vek-new", O_RDWR\|O_CREAT/ {
    fd = $NF; name = $0; sub(/^[^"]*"/, "", name); sub(/".*$/, "", name)
    opened[fd] = name; news++; next
  }
  {
    for (fd in opened) {
      if ($0 ~ "fchmod\\(" fd ",") chmod[fd] = NR
      if ($0 ~ "fsync\\(" fd "\\)" && !(fd in sync)) sync[fd] = NR
      if ($0 ~ /rename(at2?)?\(/ && index($0, "\"" opened[fd] "\"")) renamed[fd] = NR
      if ($0 ~ "close\\(" fd "\\)") {
        if (!(fd in chmod) || !(fd in sync) || chmod[fd] > sync[fd]) print "bad: " opened[fd] " flushed before its mode was set"
        else if (!(fd in renamed)) print "bad: " opened[fd] " closed before its rename"
        else good++
        delete opened[fd]; delete chmod[fd]; delete sync[fd]; delete renamed[fd]
      }
    }
  }
  END { print (news > 0 && good == news) ? "ok " news : "bad: " good + 0 " of " news " new files in order" }
' "$work/trace")
case "$order_ok" in
  ok*) echo "each of the ${order_ok#ok } new files: mode before flush, rename before close" ;;
  *) echo "$order_ok" >&2; exit 1 ;;
esac

# The calls in order, as "name k" (the k-th call of that name); the execve
# that starts the program comes before strace can inject anything. strace
# pads the pid to five columns, so one or more blanks follow it.
mapfile -t calls < <(sed -En 's/^[0-9]+ +([a-z_0-9]+)\(.*/\1/p' "$work/trace" | awk '{print $1, ++n[$1]}' |
  grep -v '^execve 1$')
echo "one translation makes ${#calls[@]} system calls; killing it at each"
# A trace read wrongly must not pass as a run with nothing to kill.
# (grep reads all: with -q it could stop early and printf die of SIGPIPE.)
printf '%s\n' "${calls[@]}" | grep -E '^rename(at2?)? ' >/dev/null || {
  echo "no rename among the traced calls: the trace was not read" >&2
  exit 1
}

failures=0
declare -A states
for call in "${calls[@]}"; do
  read -r name k <<<"$call"
  reset_game
  # The shell that waits reports the kill on its standard error: hush it.
  status=$({ (cd "$game" && exec strace -f -qq -o /dev/null -e trace="$name" \
    -e inject="$name":signal=KILL:when="$k" "$vek" s.txt >/dev/null 2>&1) && echo 0 || echo $?; } 2>/dev/null)
  [ "$status" -eq 137 ] || echo "killed at $name #$k: the run was not killed (status $status)" >&2
  [ "$status" -eq 137 ] || failures=$((failures + 1))
  read -r exe_now lbx_now <<<"$(sums)"
  state="exe:$([ "$exe_now" = "$exe_new" ] && echo new || { [ "$exe_now" = "$exe_old" ] && echo old || echo TORN; })"
  state+=" lbx:$([ "$lbx_now" = "$lbx_new" ] && echo new || { [ "$lbx_now" = "$lbx_old" ] && echo old || echo TORN; })"
  states[$state]=$((${states[$state]:-0} + 1))
  bad=""
  case "$state" in
    *TORN* | "exe:old lbx:new") bad="files $state" ;;
  esac
  case "$(originals)" in *TORN*) bad+=" originals $(originals)" ;; esac
  out=$(cd "$game" && "$vek" s.txt | tail -n 1)
  [ "$out" = "No error." ] || bad+=" rerun said: $out"
  [ "$(sums)" = "$exe_new $lbx_new " ] || bad+=" rerun left other files"
  [ "$(listing)" = "$files_after" ] || bad+=" directory holds: $(listing)"
  [ "$(originals)" = "orion2~1.exe:whole techname.lbx:whole " ] || bad+=" rerun left originals $(originals)"
  if [ -n "$bad" ]; then
    echo "killed at $name #$k: $bad" >&2
    failures=$((failures + 1))
  fi
done
for s in "${!states[@]}"; do echo "  $s after ${states[$s]} kills"; done
if [ "$failures" -ne 0 ]; then
  echo "$failures kills left a bad state" >&2
  exit 1
fi
echo "every kill left each game file old or new and each kept original absent or whole; a rerun completed all"

# A flush that fails, of a file or of a directory, fails the run: it never
# says "No error.", and each game file is still old or new, never torn.
syncs=$(printf '%s\n' "${calls[@]}" | grep -c '^fsync ')
for k in $(seq "$syncs"); do
  reset_game
  out=$(cd "$game" && strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when="$k" \
    "$vek" s.txt 2>/dev/null | tail -n 1) && status=0 || status=$?
  read -r exe_now lbx_now <<<"$(sums)"
  if [ "$out" = "No error." ] || [ "$status" -eq 0 ]; then
    echo "fsync #$k refused: the run said $out (status $status)" >&2
    failures=$((failures + 1))
  fi
  case "$exe_now $lbx_now" in
    "$exe_old $lbx_old" | "$exe_new $lbx_old" | "$exe_new $lbx_new") ;;
    *) echo "fsync #$k refused: a game file torn or the archive new alone" >&2; failures=$((failures + 1)) ;;
  esac
done
[ "$failures" -eq 0 ] || exit 1
echo "each of the $syncs flushes refused in turn: every run failed, each game file old or new"
