#!/usr/bin/env bash
# Runs watch mode in the background, changes, deletes and re-creates the file,
# then stops it by its process id and prints what it wrote. Waits are bounded.
set -eu
quorvel=$1
dir=$2
rm -rf "$dir" && mkdir -p "$dir"
file="$dir/w.qv"
out="$dir/out"
echo 'print("first")' > "$file"
"$quorvel" run -w "$file" > "$out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
wait_for() {
  for _ in $(seq 100); do
    [ "$(grep -c -- "$1" "$out" || true)" -ge "$2" ] && return 0
    sleep 0.05
  done
  echo "timed out waiting for $2 x $1" >&2
  cat "$out" >&2
  return 1
}
wait_for first 1
sleep 0.3
echo 'print("second")' > "$file"
touch -d '+2 seconds' "$file"
wait_for second 1
rm "$file"
sleep 0.6
echo 'print("third")' > "$file"
touch -d '+4 seconds' "$file"
wait_for third 1
kill "$pid"
wait "$pid" 2>/dev/null || true
cat "$out"
