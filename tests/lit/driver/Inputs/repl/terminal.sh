#!/usr/bin/env bash
# Drives the shell in a real terminal under tmux and prints the final screen,
# escape sequences included. Every wait is bounded.
set -eu
quorvel=$1
socket=$2
tmux_() { tmux -S "$socket" "$@"; }
screen() { tmux_ capture-pane -p -e -S - -t qv; }
wait_for() {
  for _ in $(seq 100); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  echo "timed out waiting for: $1" >&2
  screen >&2
  return 1
}
trap 'tmux_ kill-server 2>/dev/null || true' EXIT
tmux_ -f /dev/null new-session -d -s qv -x 100 -y 50 "$quorvel" \; set-option -t qv remain-on-exit on
wait_for "qv>"
tmux_ send-keys -t qv '1 + 2' Enter
wait_for "3"
tmux_ send-keys -t qv 'fn twice(x) {' Enter
wait_for "..."
tmux_ send-keys -t qv '  return x * 2' Enter '}' Enter
tmux_ send-keys -t qv 'twice(21)' Enter
wait_for "42"
tmux_ send-keys -t qv ':help' Enter
wait_for ":version    Display version"
tmux_ send-keys -t qv ':env' Enter
wait_for "twice = "
tmux_ send-keys -t qv ':exit' Enter
wait_for "Goodbye!"
screen
