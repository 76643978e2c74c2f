#!/usr/bin/env bash
# Runs watch mode in the background, changes, deletes and re-creates the file,
# then stops it by its process id and prints what it wrote. Each new content is
# written beside the file, given a time of its own and renamed into place, so the
# watcher sees exactly one change per step. Waits are bounded far beyond need.
# With a third argument "exit", the first content ends its run with process.exit(4).
set -eu
quorvel=$1
dir=$2
rm -rf "$dir" && mkdir -p "$dir"
file="$dir/w.qv"
out="$dir/out"
if [ "${3:-}" = exit ]; then
  printf 'import process\nprint("first")\nprocess.exit(4)\n' > "$file"
else
  echo 'print("first")' > "$file"
fi
"$quorvel" run -w "$file" > "$out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
wait_for() {
  for _ in $(seq 1200); do
    [ "$(grep -c -- "$1" "$out" || true)" -ge "$2" ] && return 0
    sleep 0.05
  done
  echo "timed out waiting for $2 x $1" >&2
  cat "$out" >&2
  return 1
}
# put TEXT TIME: the file's new content with its modification time, in one rename.
put() {
  printf '%s\n' "$1" > "$file.tmp"
  touch -d "$2" "$file.tmp"
  mv "$file.tmp" "$file"
}
wait_for first 1
sleep 0.3
put 'print("second")' '+1 hour'
wait_for second 1
rm "$file"
sleep 0.6
put 'print("third")' '+2 hours'
wait_for third 1
wait_for '^-\{52\}$' 4  # the rule that closes the last run
kill "$pid"
wait "$pid" 2>/dev/null || true
cat "$out"
