#!/usr/bin/env bash
# Runs a command as a user that file permissions bind: as itself, or as nobody when it is root
# (root reads a folder of mode 000 all the same).
set -eu
if [ "$(id -u)" -ne 0 ]; then exec "$@"; fi
exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
