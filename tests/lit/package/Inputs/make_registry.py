#!/usr/bin/env python3
"""Builds the registry's archives: make_registry.py ARCHIVES OUTSIDE

Well-formed packages are packed with `tar -czf` from a directory, members at
the archive root as publish writes them. Hostile archives, which tar would
not write as such, are built member by member; OUTSIDE is a directory outside
every project that they try to reach.
"""
import io
import os
import shutil
import subprocess
import sys
import tarfile


def manifest(name, version, deps=""):
    return '[project]\nname = "%s"\nversion = "%s"\n\n[dependencies]\n%s' % (name, version, deps)


def packed(archives, name, files):
    src = os.path.join(archives, "src", name)
    os.makedirs(src)
    for rel, text in files.items():
        path = os.path.join(src, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    subprocess.run(["tar", "-czf", os.path.join(archives, name + ".tgz"), "-C", src, "."], check=True)


def member(archive, name, text=None, kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    data = (text or "").encode()
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    archive.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)


def hostile(archives, name, add):
    with tarfile.open(os.path.join(archives, name + ".tgz"), "w:gz") as archive:
        member(archive, "./quorvel.toml", manifest(name, "1.0.0"))
        add(archive)


def main():
    archives, outside = sys.argv[1], os.path.abspath(sys.argv[2])
    shutil.rmtree(archives, ignore_errors=True)
    os.makedirs(archives)
    os.makedirs(outside, exist_ok=True)
    packed(archives, "foo", {"quorvel.toml": manifest("foo", "1.3.0"),
                             "mod.qv": 'fn hello(): return "hello from foo"\n'})
    packed(archives, "weird", {"quorvel.toml": manifest("weird", "1.0.0"), "mod.qv": "let w = 1\n"})
    packed(archives, "rooted", {"quorvel.toml": manifest("rooted", "1.0.0", 'root = { path = "/" }\n')})
    packed(archives, "nomanifest", {"mod.qv": "let x = 1\n"})
    hostile(archives, "dotdot", lambda a: member(a, "../evil", "x"))
    hostile(archives, "absolute", lambda a: member(a, outside + "/abs_evil", "x"))

    def through_link(a):
        member(a, "./out", kind=tarfile.SYMTYPE, link=outside)
        member(a, "./out/through_evil", "x")
    hostile(archives, "outlink", through_link)

    def relative_link(a):
        member(a, "./up", kind=tarfile.SYMTYPE, link="../../../../../../../../" + outside.lstrip("/"))
    hostile(archives, "uplink", relative_link)

    def self_then_parent(a):
        member(a, "./self", kind=tarfile.SYMTYPE, link=".")
        member(a, "./parent", kind=tarfile.SYMTYPE, link="self/..")
        member(a, "./parent/trick_evil", "x")
    hostile(archives, "trick", self_then_parent)
    hostile(archives, "fifo", lambda a: member(a, "./pipe", kind=tarfile.FIFOTYPE))
    hostile(archives, "device", lambda a: member(a, "./dev", kind=tarfile.CHRTYPE))

    def file_then_below(a):
        # Safe to list, but tar cannot unpack a file below a file.
        member(a, "./a", "x")
        member(a, "./a/b", "y")
    hostile(archives, "clash", file_then_below)
    with open(os.path.join(archives, "foo.tgz"), "rb") as f:
        whole = f.read()
    with open(os.path.join(archives, "truncated.tgz"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    with open(os.path.join(archives, "plain.tgz"), "wb") as f:
        f.write(b"<html>not an archive</html>\n")


if __name__ == "__main__":
    main()
