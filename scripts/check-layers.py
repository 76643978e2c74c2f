#!/usr/bin/env python3
"""Checks the layer order of the library: a source under src/<folder>/ may include headers only
from its own folder and the folders before it in LAYERS, apart from the named crossings. Prints
each include that runs the other way and exits 1; exits 0 when there is none.

Usage: check-layers.py [SRC_DIR]  (default: the src/ beside this script's folder)
"""
import re
import sys
from pathlib import Path

# The order of the layers: each may include only those before it.
LAYERS = ["frontend", "runtime", "tensor", "ai", "data", "stdlib", "backends", "package", "tools",
          "driver"]
# Folders outside the chain, with the only folders they may include.
SIDE_FOLDERS = {"lsp_program": {"tools", "frontend"}}
# The named crossings: (pattern of the including file under src/, header it may include).
CROSSINGS = [
    # The interpreter owns the module manager.
    (re.compile(r"runtime/(interpreter|imports)\.(h|cpp)$"), "stdlib/module.h"),
    # The compiled-function record is part of the value model.
    (re.compile(r"runtime/[^/]+$"), "backends/chunk.h"),
]
SOURCE_SUFFIXES = {".h", ".cpp", ".c", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def allowed_folders(folder):
    if folder in SIDE_FOLDERS:
        return SIDE_FOLDERS[folder] | {folder}
    return set(LAYERS[: LAYERS.index(folder) + 1])


def is_crossing(source, header):
    return any(pattern.search(source) and header == target for pattern, target in CROSSINGS)


def check(src):
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        source = path.relative_to(src).as_posix()
        folder = source.split("/")[0]
        if folder not in LAYERS and folder not in SIDE_FOLDERS:
            problems.append(f"src/{source}: the folder '{folder}' has no place in the layer order")
            continue
        allowed = allowed_folders(folder)
        lines = path.read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            target = header.split("/")[0] if "/" in header else folder
            if target in allowed or is_crossing(source, header):
                continue
            if target in LAYERS or target in SIDE_FOLDERS:
                why = f"{folder} may include only {', '.join(sorted(allowed, key=rank))}"
            else:
                why = f"'{target}' is no folder of the layer order"
            problems.append(f"src/{source}:{number}: includes \"{header}\": {why}")
    return problems


def rank(folder):
    return LAYERS.index(folder) if folder in LAYERS else len(LAYERS)


def main():
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    if not src.is_dir():
        print(f"check-layers: no folder {src}", file=sys.stderr)
        return 2
    problems = check(src)
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} include(s) against the layer order")
        return 1
    print("check-layers: every include follows the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
