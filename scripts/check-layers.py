#!/usr/bin/env python3
"""Checks the layer order of the library: a source under src/<folder>/ may include headers only
from its own folder and the folders before it in LAYERS, apart from the named crossings. Inside
the subsystems that have a core and bindings it also checks what the core may include, and it
checks that stdlib reaches those subsystems through their module factories only. Prints each
include against these rules and exits 1; exits 0 when there is none.

Usage: check-layers.py [SRC_DIR]  (default: the src/ beside this script's folder)
"""
import re
import sys
from pathlib import Path

# The order of the layers: each may include only those before it. The first two hold what every
# layer may stand on: the machine (CPU paths, replacing a file) and CSV text.
LAYERS = ["platform", "csv", "frontend", "runtime", "tensor", "ai", "data", "stdlib", "backends", "package", "tools",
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

# The subsystems with a core and bindings. A bindings file says so in its name (it holds
# "object", "module" or "binding") or is one of the few named here; every other file of the
# folder is the core.
BINDINGS_NAME = re.compile(r"^[^/]+/[^/]*(object|module|binding)[^/]*$")
BINDINGS_FILES = {
    "tensor": set(),
    "ai": {"ai/ai_values.cpp", "ai/ai_loader_function.cpp"},
    "data": {"data/data_subsystem.h", "data/tensor_conversion.h", "data/tensor_conversion.cpp"},
}
# The value model: the value type, the integer arithmetic its numbers follow, and the front end
# it stands on (spans, diagnostics, byte classes).
VALUE_MODEL_HEADERS = {"runtime/value.h", "runtime/numeric.h"}
VALUE_MODEL_FOLDERS = {"frontend"}
VALUE_MODEL = ", ".join(sorted(VALUE_MODEL_HEADERS) + [f"{f}/" for f in sorted(VALUE_MODEL_FOLDERS)])
NOWHERE = re.compile(r"(?!)")
# The lowest folders, which every core may include too.
BASE_FOLDERS = {"platform", "csv"}
# Per core: the cores it may include, the files of it that may use the value model, the rule.
CORE_RULES = {
    "tensor": ({"tensor"}, NOWHERE,
               "the tensor core may include nothing of the project but platform/ and csv/"),
    "ai": ({"ai", "tensor"}, re.compile(r"^ai/ai_dataset\.(h|cpp)$"),
           "the ai core may include only the ai and tensor cores (and platform/, csv/), and "
           f"datasets the value model ({VALUE_MODEL}) for their cells"),
    # The architecture note keeps script objects out of every core, while frames are made of
    # values (their cells, rows and to_value are the frame's own interface): for the data core
    # the frames' design holds, so the value model is allowed and the rest of the runtime is not.
    "data": ({"data", "tensor"}, re.compile(r"^data/"),
             f"the data core may include only the data and tensor cores (and platform/, csv/) and "
             f"the value model ({VALUE_MODEL}): frames are made of values, but nothing else of "
             f"the runtime"),
}
# The one header through which stdlib reaches each of those subsystems.
MODULE_FACTORIES = {"tensor/tensor_module.h", "ai/ai_module.h", "data/data_subsystem.h"}

SOURCE_SUFFIXES = {".h", ".cpp", ".c", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def allowed_folders(folder):
    if folder in SIDE_FOLDERS:
        return SIDE_FOLDERS[folder] | {folder}
    return set(LAYERS[: LAYERS.index(folder) + 1])


def is_crossing(source, header):
    return any(pattern.search(source) and header == target for pattern, target in CROSSINGS)


def is_binding(path):
    folder = path.split("/")[0]
    return folder in BINDINGS_FILES and (path in BINDINGS_FILES[folder] or
                                         bool(BINDINGS_NAME.search(path)))


def core_problem(source, header, target):
    """Why a core file of tensor, ai or data may not include `header`, or None."""
    folder = source.split("/")[0]
    if folder not in CORE_RULES or is_binding(source):
        return None
    cores, value_model_users, rule = CORE_RULES[folder]
    if target in BINDINGS_FILES and is_binding(header):
        return f"the {folder} core never includes the {target} bindings (script objects are theirs)"
    if target in cores or target in BASE_FOLDERS:
        return None
    in_value_model = header in VALUE_MODEL_HEADERS or target in VALUE_MODEL_FOLDERS
    if in_value_model and value_model_users.search(source):
        return None
    return rule


def stdlib_problem(source, header, target):
    """Why a stdlib file may not include `header`, or None."""
    if source.split("/")[0] != "stdlib" or target not in BINDINGS_FILES or header in MODULE_FACTORIES:
        return None
    return (f"stdlib reaches the {target} subsystem through its module factory only "
            f"({', '.join(sorted(MODULE_FACTORIES))})")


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
                why = core_problem(source, header, target) or stdlib_problem(source, header, target)
                if why:
                    problems.append(f"src/{source}:{number}: includes \"{header}\": {why}")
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
        print(f"check-layers: {len(problems)} include(s) against the layer order or the core rules")
        return 1
    print("check-layers: every include follows the layer order and the core rules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
