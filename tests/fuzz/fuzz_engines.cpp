// Fuzz target of the engines' agreement: the fuzzed bytes choose a program through the
// generator the fixed-seed test uses (tests/unit/backends/engine_program_generator.h), which
// then runs on the tree-walker (general and with its forms) and the VM (as compiled and fused).
// A disagreement beyond the engine differences of the language page ends the run after
// printing the program cut down and each engine's answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "../unit/backends/engine_comparison.h"
#include "../unit/backends/engine_program_generator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvel::engine_programs;
    ByteChoices choices(data, size);
    const std::string program = ProgramGenerator(choices).program();
    const Comparison c = compare(program);
    if (c.area == Area::None) return 0;
    const std::string small = shrink(program, c.area);
    std::fprintf(stderr, "%s\n", report(small, compare(small)).c_str());
    __builtin_trap();
}
