#!/usr/bin/env bash
# Runs each listed program before and after formatting and fails when a program's standard
# output or exit status differs, when a listed program is missing, or when one outlasts the
# limit. Each folder is copied into WORK and its programs run there with no input; then a
# fresh copy, formatted in place by `quorvel fmt`, takes the same place and they run again,
# so imports and paths resolve alike.
# Usage: run_unchanged.sh QUORVEL WORK ROOT LIST
#   LIST: lines "FOLDER PROGRAM", FOLDER relative to ROOT, PROGRAM relative to FOLDER; lines
#   starting with "#" are comments.
set -u
# Absolute, as the programs run from inside their copied folder.
quorvel=$(realpath "$1")
work=$2
root=$(realpath "$3")
list=$4
# Seconds a program may run: far beyond what any listed program needs even under the
# sanitizer on a loaded machine, so only a hang reaches it.
limit=120
tree="$work/tree"
status=0
compared=0
listed=0
rm -rf "$work" && mkdir -p "$work"

# run_all FOLDER SUFFIX PROGRAM...: copies FOLDER to TREE (formatted when SUFFIX is "after")
# and runs each PROGRAM there, leaving its output and status in WORK. A fresh copy for each
# pass keeps files that programs write from one pass out of the other.
run_all() {
    local folder=$1 suffix=$2 index=0
    shift 2
    rm -rf "$tree" && cp -r "$root/$folder" "$tree"
    if [ "$suffix" = after ]; then
        (cd "$tree" && find . -name '*.qv' -print0 | xargs -0 -r "$quorvel" fmt >/dev/null)
    fi
    for file in "$@"; do
        index=$((index + 1))
        (cd "$tree" && timeout "$limit" "$quorvel" run "$file" </dev/null \
            >"$work/out.$index.$suffix" 2>/dev/null)
        echo $? >"$work/status.$index.$suffix"
    done
}

# compare FOLDER PROGRAM...: both passes over one folder's programs.
compare() {
    local folder=$1 index=0
    shift
    if [ ! -d "$root/$folder" ]; then
        echo "no folder $folder"
        status=1
        return
    fi
    run_all "$folder" before "$@"
    run_all "$folder" after "$@"
    for file in "$@"; do
        index=$((index + 1))
        before=$(cat "$work/status.$index.before")
        after=$(cat "$work/status.$index.after")
        if [ ! -f "$root/$folder/$file" ]; then
            echo "listed program missing: $folder/$file"
            status=1
        elif [ "$before" -eq 124 ] || [ "$after" -eq 124 ]; then
            echo "timed out after ${limit}s: $folder/$file"
            status=1
        elif [ "$before" -ne "$after" ] || ! cmp -s "$work/out.$index.before" "$work/out.$index.after"; then
            echo "output changed by formatting: $folder/$file (status $before, then $after)"
            diff "$work/out.$index.before" "$work/out.$index.after" | head -n 20
            status=1
        else
            compared=$((compared + 1))
        fi
    done
    rm -f "$work"/out.* "$work"/status.*
}

# The list's programs, grouped by folder in the order the list gives.
folder=""
programs=()
while read -r entry_folder entry_program; do
    case "$entry_folder" in '' | '#'*) continue ;; esac
    listed=$((listed + 1))
    if [ "$entry_folder" != "$folder" ]; then
        [ -n "$folder" ] && compare "$folder" "${programs[@]}"
        folder=$entry_folder
        programs=()
    fi
    programs+=("$entry_program")
done <"$list"
[ -n "$folder" ] && compare "$folder" "${programs[@]}"
echo "compared $compared of $listed listed programs"
exit "$status"
