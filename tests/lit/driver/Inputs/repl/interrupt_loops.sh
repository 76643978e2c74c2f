#!/usr/bin/env bash
# interrupt_loops.sh QUORVEL DIR SETUP LOOPS: runs the shell on a pipe in DIR, gives it the
# lines of SETUP, then each line of LOOPS (a loop that runs for hours) behind a marker file of
# its own, sends SIGINT once that marker exists, and goes on to the next loop; then one more
# line and the end of input. A line that names MARKER writes the marker itself (a function
# that writes it just before its loop, so the signal cannot land on the call instead). A loop that is not stopped keeps its marker the last one: the
# shell is then ended here. Prints "stopped N" per loop, the shell's exit status; its output
# and errors are DIR/out and DIR/err. Every wait is bounded.
set -u
quorvel=$1
dir=$2
setup=$3
loops=$4
rm -rf "$dir" && mkdir -p "$dir" || exit 1
cp "$setup" "$dir/setup" && cp "$loops" "$dir/loops" && cd "$dir" || exit 1
mkfifo input
"$quorvel" repl < input > out 2> err &
shell=$!
exec 3> input
cat setup >&3
echo 'import fs' >&3
n=0
while IFS= read -r loop; do
  n=$((n + 1))
  marker=$(printf 'started-%02d' "$n")
  # The marker is written on the loop's own line, so the loop has started once it exists.
  case $loop in
    *MARKER*) printf '%s\n' "${loop//MARKER/$marker}" >&3 ;;
    *) printf 'fs.write_text("%s", ""); %s\n' "$marker" "$loop" >&3 ;;
  esac
  for _ in $(seq 400); do
    [ -e "$marker" ] && break
    sleep 0.05
  done
  [ -e "$marker" ] || break
  kill -INT "$shell"
  echo "stopped $n"
done < loops
echo 'print("after", s != nil)' >&3
exec 3>&-
# Its output goes elsewhere: a sleep that held the test's output open would hold the test.
( sleep 60; kill -KILL "$shell" 2> /dev/null ) > /dev/null 2>&1 &
watchdog=$!
wait "$shell"
echo "status $?"
kill "$watchdog" 2> /dev/null
