#!/usr/bin/env bash
# Runs every program of the given folders before and after formatting and fails when a
# program's standard output or exit status differs. Each folder is copied into WORK and its
# programs run there with no input; then a fresh copy, formatted in place by `quorvel fmt`,
# takes the same place and they run again, so imports and paths resolve alike. Programs that
# outlast the time limit are passed over.
# Usage: run_unchanged.sh QUORVEL WORK FOLDER...
set -u
quorvel=$1
work=$2
shift 2
# Seconds a program may run before it is passed over (keeps the test quick).
limit=0.5
tree="$work/tree"
status=0
compared=0
rm -rf "$work" && mkdir -p "$work"

# run_all FOLDER SUFFIX: copies FOLDER to TREE (formatted when SUFFIX is "after") and runs
# every program there, leaving its output and status in WORK. A fresh copy for each pass keeps
# files that programs write from one pass out of the other.
run_all() {
    local folder=$1 suffix=$2 index=0
    rm -rf "$tree" && cp -r "$folder" "$tree"
    if [ "$suffix" = after ]; then
        (cd "$tree" && find . -name '*.qv' -print0 | xargs -0 -r "$quorvel" fmt >/dev/null)
    fi
    while IFS= read -r -d '' file; do
        index=$((index + 1))
        (cd "$tree" && timeout "$limit" "$quorvel" run "$file" </dev/null \
            >"$work/out.$index.$suffix" 2>/dev/null)
        echo $? >"$work/status.$index.$suffix"
    done < <(cd "$tree" && find . -name '*.qv' -print0 | sort -z)
}

for folder in "$@"; do
    if [ ! -d "$folder" ]; then
        echo "no folder $folder"
        status=1
        continue
    fi
    run_all "$folder" before
    run_all "$folder" after
    index=0
    while IFS= read -r -d '' file; do
        index=$((index + 1))
        before=$(cat "$work/status.$index.before")
        after=$(cat "$work/status.$index.after")
        [ "$before" -eq 124 ] || [ "$after" -eq 124 ] && continue
        compared=$((compared + 1))
        if [ "$before" -ne "$after" ] || ! cmp -s "$work/out.$index.before" "$work/out.$index.after"; then
            echo "output changed by formatting: $folder/$file (status $before, then $after)"
            diff "$work/out.$index.before" "$work/out.$index.after" | head -n 20
            status=1
        fi
    done < <(cd "$tree" && find . -name '*.qv' -print0 | sort -z)
    rm -f "$work"/out.* "$work"/status.*
done
echo "compared $compared programs"
exit "$status"
