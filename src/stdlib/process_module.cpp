// The process module (shell commands with captured output, exit, environment,
// current directory, process id) and the sys module's three fixed facts.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "frontend/version.h"
#include "stdlib/module.h"
#include "runtime/module_builder.h"
#include "stdlib/spawn.h"

namespace quorvel {

namespace {

const char* const kShell = "/bin/sh";

Value exec_result(int64_t exit_code, std::string out, std::string err) {
    return Value::make_object({{"exit_code", Value::make_int(exit_code)},
                               {"stdout", Value::make_string(std::move(out))},
                               {"stderr", Value::make_string(std::move(err))}});
}

// The shell runs the text with its standard output and error both in the one
// capture pipe, so the error of every part of the command (and the shell's own
// messages) comes back in order with the output.
Value exec_command(const std::string& command) {
    SpawnResult r =
        spawn_and_wait({kShell, "-c", command}, Redirect::capture(), Redirect::capture());
    if (!r.started) return exec_result(-1, "", "Failed to spawn process");
    return exec_result(r.status, std::move(r.captured), "");
}

Value current_dir(const SourceSpan& span) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec) throw RuntimeError("process.cwd failed: " + ec.message(), span);
    return Value::make_string(dir.string());
}

}  // namespace

Value ModuleManager::create_process_module() {
    ModuleBuilder m;
    m.fn("exec", 1, [](const std::vector<Value>& a, const SourceSpan&) {
        return exec_command(arg(a, 0).string_value());
    });
    m.fn("exit", -1, [](const std::vector<Value>& a, const SourceSpan&) -> Value {
        std::cout.flush();
        std::exit(static_cast<int32_t>(arg(a, 0).int_value));
    });
    m.fn("env", 1, [](const std::vector<Value>& a, const SourceSpan&) {
        const char* value = std::getenv(arg(a, 0).string_value().c_str());
        return value ? Value::make_string(value) : Value();
    });
    m.fn("cwd", 0, [](const std::vector<Value>&, const SourceSpan& s) { return current_dir(s); });
    m.fn("pid", 0, [](const std::vector<Value>&, const SourceSpan&) {
        return Value::make_int(static_cast<int64_t>(getpid()));
    });
    return m.build();
}

Value ModuleManager::create_sys_module() {
    ModuleBuilder m;
    m.data("version", Value::make_string(kVersion));
    m.data("platform", Value::make_string("linux"));
    m.data("args", Value::make_array({}));
    return m.build();
}

}  // namespace quorvel
