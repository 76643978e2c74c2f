#!/usr/bin/env bash
# full_output.sh QUORVEL DIR: runs the programs DIR/NAME.qv with standard output or standard
# error on /dev/full, or into a pipe closed early, and prints for each case its name, the exit
# status and what the program wrote to its other stream.
quorvel=$1 dir=$2
case_() {  # NAME STATUS, with DIR/NAME.err holding the other stream
  echo "$1 $2"
  cat "$dir/$1.err"
}
for name in print long io_print io_write io_flush print_raw exit; do
  "$quorvel" run "$dir/$name.qv" > /dev/full 2> "$dir/$name.err"
  case_ "$name" $?
done
"$quorvel" run "$dir/eprint.qv" 2> /dev/full > "$dir/eprint.err"
case_ eprint $?
"$quorvel" tokens "$dir/print.qv" > /dev/full 2> "$dir/tokens.err"
case_ tokens $?
"$quorvel" fmt --stdin < "$dir/print.qv" > /dev/full 2> "$dir/fmt.err"
case_ fmt $?
"$quorvel" bench "$dir/print.qv" > /dev/full 2> "$dir/bench.err"
case_ bench $?
# Watch mode ends too (the bound only stops a watch that would go on for ever).
timeout 300 "$quorvel" run -w "$dir/print.qv" > /dev/full 2> "$dir/watch.err"
case_ watch $?
"$quorvel" run "$dir/print.qv" > /dev/null 2> "$dir/fine.err"
case_ fine $?
set -o pipefail
"$quorvel" run "$dir/long.qv" 2> "$dir/pipe.err" | head -n 1 > /dev/null
case_ pipe $?
(trap "" PIPE; "$quorvel" run "$dir/long.qv" 2> "$dir/ignored.err" | head -n 1 > /dev/null)
case_ ignored $?
seq -f 'print(%g)' 1 50000 > "$dir/big.qv"  # more than a pipe holds
(trap "" PIPE; "$quorvel" fmt --stdin < "$dir/big.qv" 2> "$dir/fmt_ignored.err" | head -n 1 > /dev/null)
case_ fmt_ignored $?
