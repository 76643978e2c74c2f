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
# A run may hold the scripts to a narrower CPU path; every path gives the same results.
if "QUORVEL_CPU_PATH" in os.environ:
    config.environment["QUORVEL_CPU_PATH"] = os.environ["QUORVEL_CPU_PATH"]
# Likewise to the engines' general paths, with their fast paths off.
for switch in ("QUORVEL_TREE_FORMS", "QUORVEL_VM_FUSION"):
    if switch in os.environ:
        config.environment[switch] = os.environ[switch]

# A folder of mode 000 is unreadable only to a user other than root: tests of unreadable
# folders run as nobody under root (Inputs/as_non_root.sh), and are skipped where neither works.
import pwd
import shutil
def _has_user(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False
if os.getuid() != 0 or (shutil.which("setpriv") and _has_user("nobody")):
    config.available_features.add("unreadable-folders")
# The shell's terminal tests drive it under tmux; without tmux they are skipped.
if shutil.which("tmux"):
    config.available_features.add("tmux")

# Vulkan: scripts see no GPU unless a test names a driver itself, so results do not depend on
# the drivers installed. %lavapipe_icd is Mesa's CPU driver, for the tests that want a device
# (they say `REQUIRES: lavapipe`).
import glob
config.environment["VK_ICD_FILENAMES"] = os.path.join(config.test_exec_root or "/nonexistent",
                                                      "no-such-vulkan-driver.json")
config.environment.pop("VK_DRIVER_FILES", None)
lavapipe = sorted(glob.glob("/usr/share/vulkan/icd.d/lvp_icd*.json") +
                  glob.glob("/etc/vulkan/icd.d/lvp_icd*.json"))
if lavapipe:
    config.available_features.add("lavapipe")
    config.substitutions.append(("%lavapipe_icd", lavapipe[0]))

# Tests that hand files to another owner or run a command as an unprivileged user (through
# setpriv) say `REQUIRES: root`; those that mount a small file system in a mount namespace of
# their own say `REQUIRES: private-mounts`. Elsewhere lit reports them unsupported.
import shutil
import subprocess
if os.geteuid() == 0 and shutil.which("setpriv"):
    config.available_features.add("root")
if shutil.which("unshare") and subprocess.call(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         "mount -t tmpfs -o size=4k tmpfs /tmp"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0:
    config.available_features.add("private-mounts")
