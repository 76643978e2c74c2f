#!/usr/bin/env bash
# unsupported.sh QUORVEL DIR WORKDIR: every program of DIR must fail to compile natively with
# status 1 and the error QV1002 "native compilation does not support" followed by the text of
# its first line's "// EXPECT: " comment; no executable and no C file may appear.
set -u
quorvel=$1 dir=$2 work=$3
mkdir -p "$work"
passed=0 failed=0
for source in "$dir"/*.qv; do
  name=$(basename "$source" .qv)
  want="native compilation does not support $(sed -n '1s|^// EXPECT: ||p' "$source")"
  output=$("$quorvel" compile "$source" -o "$work/$name.exe" 2>&1)
  status=$?
  if [ $status -ne 1 ] || ! grep -qF "error[QV1002]:" <<<"$output" ||
     ! grep -qF "$want" <<<"$output" || [ -e "$work/$name.exe" ]; then
    echo "FAIL $name (status $status), wanted: $want"; echo "$output"; failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done
if ls "$work"/*.tmp.c >/dev/null 2>&1; then echo "FAIL: a C file was left behind"; failed=$((failed + 1)); fi
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
