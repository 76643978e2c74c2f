#!/usr/bin/env bash
# differential.sh QUORVEL CORPUS COMPILER WORKDIR: runs every program of CORPUS on the
# interpreter and as a native executable built with COMPILER alone on PATH (beside the
# assembler and linker it needs), and compares standard output, standard error and status.
# Also checks that the compile printed only its success line and left no C file behind.
set -u
quorvel=$1 corpus=$2 compiler=$3 work=$4
rm -rf "$work"
mkdir -p "$work/bin"
for tool in "$compiler" as ld; do ln -sf "$(command -v "$tool")" "$work/bin/$tool"; done
passed=0 failed=0
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }
for source in "$corpus"/*.qv; do
  name=$(basename "$source" .qv)
  cp "$source" "$work/$name.qv"
  cd "$work"
  "$quorvel" run "$name.qv" >"$name.run.out" 2>"$name.run.err"
  echo $? >"$name.run.status"
  if ! PATH="$work/bin" "$quorvel" compile "$name.qv" -o "$name.exe" >"$name.compile" 2>&1; then
    fail "$name" "does not compile"; cat "$name.compile"; continue
  fi
  ok=1
  if [ "$(cat "$name.compile")" != $'\e[1;32m\xe2\x9c\x93 Compiled native binary:\e[0m '"$name.exe" ]; then
    fail "$name" "compile printed more than its success line"; cat "$name.compile"; ok=0
  fi
  "./$name.exe" >"$name.exe.out" 2>"$name.exe.err"
  echo $? >"$name.exe.status"
  for part in out err status; do
    if ! cmp -s "$name.run.$part" "$name.exe.$part"; then
      fail "$name" "standard $part differs"; diff "$name.run.$part" "$name.exe.$part" | head -20; ok=0
    fi
  done
  [ $ok = 1 ] && passed=$((passed + 1))
done
if ls "$work"/*.tmp.c >/dev/null 2>&1; then fail "corpus" "a C file was left behind"; fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
