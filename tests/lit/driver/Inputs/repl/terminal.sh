#!/usr/bin/env bash
# Drives the shell in a real terminal under tmux through a steps file and prints the final screen,
# escape sequences included. A step is "send TEXT" (typed, then Enter), "type TEXT" (typed, no
# Enter), "key KEY" (one key as tmux names it, such as C-c), "rush KEY TEXT" (the key, then TEXT and
# Enter at once, as keys typed right after it reach the shell), "blank" (Enter alone), "wait TEXT"
# (until the screen shows it), "prompt" (until the last line shown is a new-input prompt, so the
# editor has the terminal and keys typed next are not echoed ahead of it, nor a Ctrl-C taken between
# two reads), "prompt TEXT" (the same for another prompt, such as "...") or "show" (prints the
# visible screen, without what scrolled off it, after a line "--- visible ---"). "bytes HEX..."
# sends raw bytes, such as ones that are no UTF-8 ("ff fe"). "shell NAME" starts another shell at
# once beside the first (named "qv"), and "to NAME" sends the steps after it to that one. "key C-c"
# is a signal that drops what the shell has not read yet, so a step before it waits until the text
# typed shows. Every wait is bounded, generously for a loaded machine. The final screen is the first
# shell's. The shell keeps no history unless QUORVEL_HISTORY names a file.
set -eu
quorvel=$1
socket=$2
steps=$3
tmux_() { tmux -S "$socket" "$@"; }
target=qv
screen() { tmux_ capture-pane -p -e -S - -t "$target"; }
wait_for() {
  for _ in $(seq 600); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  echo "timed out waiting for: $1" >&2
  screen >&2
  return 1
}
last_line() { tmux_ capture-pane -p -t "$target" | grep -v '^$' | tail -n 1; }
wait_for_prompt() {
  for _ in $(seq 600); do
    [ "$(last_line)" = "$1" ] && return 0
    sleep 0.05
  done
  echo "timed out waiting for the prompt: $1" >&2
  screen >&2
  return 1
}
export QUORVEL_HISTORY="${QUORVEL_HISTORY-}"
trap 'tmux_ kill-server 2>/dev/null || true' EXIT
tmux_ -f /dev/null new-session -d -s qv -x 100 -y 50 "$quorvel" \; set-option -t qv remain-on-exit on
while IFS= read -r step; do
  case "$step" in
    "send "*) tmux_ send-keys -t "$target" -l -- "${step#send }"; tmux_ send-keys -t "$target" Enter ;;
    "type "*) tmux_ send-keys -t "$target" -l -- "${step#type }" ;;
    "key "*) tmux_ send-keys -t "$target" "${step#key }" ;;
    "rush "*)
      rest=${step#rush }
      tmux_ send-keys -t "$target" "${rest%% *}" \; send-keys -t "$target" -l -- "${rest#* }" \; \
        send-keys -t "$target" Enter ;;
    "bytes "*) tmux_ send-keys -t "$target" -H ${step#bytes } ;;
    blank) tmux_ send-keys -t "$target" Enter ;;
    "wait "*) wait_for "${step#wait }" ;;
    prompt) wait_for_prompt "qv>" ;;
    "prompt "*) wait_for_prompt "${step#prompt }" ;;
    show) echo "--- visible ---"; tmux_ capture-pane -p -t "$target" ;;
    "shell "*)
      target=${step#shell }
      tmux_ new-session -d -s "$target" -x 100 -y 50 "$quorvel" \; set-option -t "$target" remain-on-exit on ;;
    "to "*) target=${step#to } ;;
  esac
done < "$steps"
target=qv
screen
