// The process module (shell commands with captured output, exit, environment,
// current directory, process id) and the sys module's facts of the system and the script.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "frontend/version.h"
#include "runtime/module_builder.h"
#include "runtime/output_failure.h"
#include "stdlib/module.h"
#include "stdlib/spawn.h"

namespace quorvel {

namespace {

const char* const kShell = "/bin/sh";
// The exit statuses a parent can see: the operating system keeps the low 8 bits only.
constexpr int64_t kMaxExitStatus = 255;

Value exec_result(int64_t exit_code, std::string out, std::string err) {
    return Value::make_object({{"exit_code", Value::make_int(exit_code)},
                               {"stdout", Value::make_string(std::move(out))},
                               {"stderr", Value::make_string(std::move(err))}});
}

// The shell runs the text with its standard output and error both in the one
// capture pipe, so the error of every part of the command (and the shell's own
// messages) comes back in order with the output. The exit code is the shell's
// status as a shell reports it, so it can be handed on to `exit`.
Value exec_command(const Value& command, const SourceSpan& span) {
    if (command.kind != Value::Kind::String) {
        throw RuntimeError("process.exec: command must be a String, got " + command.type_name(),
                           span);
    }
    SpawnResult r =
        spawn_and_wait({kShell, "-c", system_text(command, "process.exec", "command", span)},
                       Redirect::capture(), Redirect::capture());
    if (!r.started) return exec_result(-1, "", "Failed to spawn process");
    int64_t code = r.status == -1 ? -1 : shell_status(r.status);
    return exec_result(code, std::move(r.captured), "");
}

// The status `exit` ends with: none gives 0; the signature took only a whole number from 0 to
// 255, since any other would reach the parent changed (256 as 0, 3.7 as 0).
int exit_status(const std::vector<Value>& args) {
    return args.empty() ? 0 : static_cast<int>(args[0].as_double());
}

Value current_dir(const SourceSpan& span) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec) throw RuntimeError("process.cwd failed: " + ec.message(), span);
    return Value::make_string(dir.string());
}

}  // namespace

Value ModuleManager::create_process_module() {
    using namespace takes;
    ModuleBuilder m("process");
    m.fn("exec", {text("command")}, [](const std::vector<Value>& a, const SourceSpan& s) {
        return exec_command(arg(a, 0), s);
    });
    m.fn("exit", {count("status", kMaxExitStatus).or_absent()},
         [](const std::vector<Value>& a, const SourceSpan&) -> Value {
             const int status = exit_status(a);
             flush_output_or_end();
             std::exit(status);
         });
    m.fn("env", {text("name")}, [](const std::vector<Value>& a, const SourceSpan& s) {
        const char* value = std::getenv(system_text(arg(a, 0), "process.env", "name", s).c_str());
        return value ? Value::make_string(value) : Value();
    });
    m.fn("cwd", ArgumentList(),
         [](const std::vector<Value>&, const SourceSpan& s) { return current_dir(s); });
    m.fn("pid", ArgumentList(), [](const std::vector<Value>&, const SourceSpan&) {
        return Value::make_int(static_cast<int64_t>(getpid()));
    });
    return m.build();
}

Value ModuleManager::create_sys_module() {
    ModuleBuilder m;
    m.data("version", Value::make_string(kVersion));
    m.data("platform", Value::make_string("linux"));
    // Filled by the driver for the script it starts (ModuleManager::set_script_arguments).
    m.data("args", Value::make_array({}));
    m.data("script", Value::make_string(""));
    return m.build();
}

}  // namespace quorvel
