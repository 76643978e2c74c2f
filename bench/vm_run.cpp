// bench_vm_run FILE: compiles a Quorvel file to bytecode and runs it once on
// the VM, so that the benchmark script can time the VM beside the other
// engines. Exit status 0 when the run finished, 1 on any error (rendered).
#include <iostream>
#include <memory>

#include "backends/compiler.h"
#include "backends/vm.h"
#include "frontend/source_file.h"
#include "runtime/value.h"

int main(int argc, char** argv) {
    using namespace quorvel;
    keep_freed_memory();  // as the quorvel program does
    if (argc < 2) {
        std::cerr << "usage: bench_vm_run FILE\n";
        return 1;
    }
    std::string text = read_file(argv[1]);
    if (text.empty()) return 1;
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    std::unique_ptr<Program> program =
        lex_and_parse(text, argv[1], engine, LexErrors::Parse).program;
    int status = 1;
    if (engine.error_count == 0 && program) {
        auto vm = std::make_unique<VM>(engine);
        status = vm->execute(*program);
    }
    std::cout.flush();
    if (engine.error_count != 0) {
        engine.render(std::cerr);
        return 1;
    }
    return status == VM::kOk ? 0 : 1;
}
