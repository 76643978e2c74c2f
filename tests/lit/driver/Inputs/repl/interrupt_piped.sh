#!/usr/bin/env bash
# interrupt_piped.sh QUORVEL DIR: runs the shell on a pipe in DIR, sends it SIGINT once its
# input has started a loop that never ends (the input writes a marker file first), then gives
# it one more line and ends its input. Prints the shell's exit status; its output and errors
# are DIR/out and DIR/err. Every wait is bounded.
set -u
quorvel=$1
dir=$2
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 1
mkfifo input
"$quorvel" repl < input > out 2> err &
shell=$!
exec 3> input
echo 'let keep = 41' >&3
echo 'import fs' >&3
echo 'fs.write_text("started", "yes"); while true {}' >&3
for _ in $(seq 400); do
  [ -e started ] && break
  sleep 0.05
done
kill -INT "$shell"
echo 'print(keep + 1)' >&3
exec 3>&-
# A shell that did not keep going is ended here, so the test fails instead of hanging.
# Its output goes elsewhere: a sleep that held the test's output open would hold the test.
( sleep 60; kill -KILL "$shell" 2> /dev/null ) > /dev/null 2>&1 &
watchdog=$!
wait "$shell"
echo "status $?"
kill "$watchdog" 2> /dev/null
