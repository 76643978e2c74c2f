#!/usr/bin/env bash
# compiled_full_output.sh QUORVEL DIR: compiles DIR/NAME.qv, runs each executable with standard
# output on /dev/full, onto /dev/null, and into a pipe closed early, and prints for each case
# its name, the exit status and what the program wrote to standard error.
quorvel=$1 dir=$2
for name in print long; do
  "$quorvel" compile "$dir/$name.qv" -o "$dir/$name.exe" > /dev/null || exit 1
done
case_() {  # NAME STATUS, with DIR/NAME.err holding standard error
  echo "$1 $2"
  cat "$dir/$1.err"
}
for name in print long; do
  "$dir/$name.exe" > /dev/full 2> "$dir/$name.err"
  case_ "$name" $?
done
"$dir/print.exe" > /dev/null 2> "$dir/fine.err"
case_ fine $?
set -o pipefail
"$dir/long.exe" 2> "$dir/pipe.err" | head -n 1 > /dev/null
case_ pipe $?
