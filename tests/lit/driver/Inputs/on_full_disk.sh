#!/bin/sh
# on_full_disk.sh SEED DISK COMMAND...: in a mount namespace of its own, mounts a tmpfs of
# 64 KiB on DISK, copies SEED's files there, fills the rest to its last block and runs COMMAND
# in DISK. The mount goes away with the namespace.
if [ -z "${ON_FULL_DISK:-}" ]; then
    ON_FULL_DISK=1 exec unshare --mount --propagation private sh "$0" "$@"
fi
seed=$1 disk=$2
shift 2
mount -t tmpfs -o size=64k tmpfs "$disk" || exit 1
cp -a "$seed"/. "$disk"/ && cd "$disk" || exit 1
dd if=/dev/zero of=fill bs=4096 2>/dev/null
exec "$@"
