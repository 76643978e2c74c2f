# lit configuration: every folder below runs `.qv` files with `// RUN:` lines.
import os
import lit.formats

config.name = "quorvel"
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".qv"]
config.test_source_root = os.path.dirname(__file__)
config.excludes = ["Inputs", "inputs"]

quorvel = lit_config.params.get("quorvel")
if not quorvel:
    lit_config.fatal("pass --param quorvel=<path to the quorvel program>")
# The longer name first, so that "%quorvel" never eats the front of "%quorvel-lsp".
quorvel_lsp = lit_config.params.get("quorvel_lsp")
if quorvel_lsp:
    config.substitutions.append(("%quorvel-lsp", quorvel_lsp))
config.substitutions.append(("%quorvel", quorvel))

# Keep lit's scratch files in the build tree, never beside the tests.
build_dir = lit_config.params.get("build_dir")
if build_dir:
    config.test_exec_root = os.path.join(build_dir, "lit-output")

llvm_bin = "/usr/lib/llvm-14/bin"
config.environment["PATH"] = os.pathsep.join([llvm_bin, config.environment.get("PATH", os.environ.get("PATH", ""))])
# Diagnostics are plain text when stderr is not a terminal; keep the environment stable.
config.environment["LC_ALL"] = "C"
