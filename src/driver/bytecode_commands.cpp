// The disasm and build commands. Both run the common front part (read, lex,
// parse, rendering diagnostics on failure) and then the bytecode compiler.
#include "driver/bytecode_commands.h"

#include <iostream>
#include <memory>
#include <string>

#include "backends/compiler.h"
#include "driver/native_commands.h"
#include "frontend/source_file.h"
#include "frontend/terminal.h"
#include "frontend/type_checker.h"
#include "platform/file_replace.h"

namespace quorvel {

namespace {

// The bytes of a package file: magic, format version, function name, newline.
constexpr std::string_view kPackageMagic = "QVBC";
// Stored as one raw byte of value 1, not the digit '1'. A function named main gives QVBC, that
// byte, main and a newline: ten bytes.
constexpr char kPackageVersion = 1;

// Compiles the program; null after rendering the compile errors.
std::shared_ptr<CompiledFunction> compile_or_report(SourceFront& front) {
    BytecodeCompiler compiler(front.diagnostics);
    auto function = compiler.compile(*front.program);
    // Success is judged by the error count the whole front shares, not by the returned pointer, so
    // a function that came back beside errors is discarded. The callers return 1 themselves, which
    // is why fail()'s result is unused here.
    if (front.diagnostics.error_count != 0) {
        front.fail();
        return nullptr;
    }
    return function;
}

bool write_package(const std::string& path, const CompiledFunction& function, std::string& why) {
    std::string bytes(kPackageMagic);
    bytes.append(1, kPackageVersion).append(function.name).append("\n");
    return write_file_atomically(path, bytes, &why);
}

}  // namespace

int disasm_file(const std::string& file) {
    const std::unique_ptr<SourceFront> source = parse_source_file(file);
    if (!source) return 1;
    SourceFront& front = *source;
    auto function = compile_or_report(front);
    if (!function) return 1;
    // Printed only once compilation has succeeded. Unlike build, this command runs no TypeChecker,
    // so errors that only the checker reports do not stop the listing.
    std::cout << "=== Disassembly of " << file << " ===\n";
    function->chunk.disassemble(function->name);
    return 0;
}

int build_command(const CommandArgs& args) {
    if (args.empty()) {
        std::cerr << "error: missing file path to build\n"
                  << "usage: quorvel build <file.qv> [-o out] [--native|--bytecode]\n";
        return 1;
    }
    const std::string file = args[0];
    // Stays empty unless -o is given; the native branch receives it that way, while the bytecode
    // branch fills in its own default.
    std::string output;
    bool native = false, release = false;
    // Reading starts at index 1 because args[0] is already taken as the source file.
    read_options(args, 1,
                 {{{"-o"}, true, [&](const std::string& v) { output = v; }},
                  {{"--native"}, false, [&](const std::string&) { native = true; }},
                  // Only labels the native success line.
                  {{"--release"}, false, [&](const std::string&) { release = true; }}});

    // Comes before any reading or writing, so a refused output leaves the source untouched.
    if (output_overwrites_input(file, output)) return 1;
    const std::unique_ptr<SourceFront> source = parse_source_file(file);
    if (!source) return 1;
    SourceFront& front = *source;
    // The checker reports into the front's own engine, which lets front.fail() render its errors
    // and supply the exit status. Both kinds of build pass through it.
    TypeChecker checker(front.diagnostics);
    if (!checker.check(*front.program)) return front.fail();
    if (native) return build_native(*front.program, front.diagnostics, file, output, release);
    auto function = compile_or_report(front);
    if (!function) return 1;
    // Appends one letter, so tool.qv becomes tool.qvc beside the source and the default can never
    // equal the input path.
    if (output.empty()) output = file + "c";
    if (std::string why; !write_package(output, *function, why)) {
        std::cerr << "error: failed to write bytecode package '" << output << "': " << why << "\n";
        return 1;
    }
    std::cout << Terminal::kGreen << "\xE2\x9C\x93 Built bytecode package:" << Terminal::kReset
              << " " << output << " (" << function->chunk.code.size()
              << " bytecode instructions)\n";
    return 0;
}

}  // namespace quorvel
