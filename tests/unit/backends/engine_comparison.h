// One program on the engines and the rule that says whether their answers agree, shared by the
// fixed-seed test and the fuzz target. Ordered: a run of each engine, the table of the
// differences the engines are meant to have, the comparison of the four runs, and the shrinker
// that cuts a program that shows a disagreement down to the lines it needs.
//
// The four runs: the tree-walker on its general paths and with its forms, the VM as compiled and
// with its fused instructions. The two runs of one engine must agree to the byte, errors and
// their lines included. The tree-walker and the VM must print the same and both stop or both
// finish; a VM error has its own message and no place, so only the stop is compared, unless
// the stop is one of the engine differences below.
#pragma once

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include "engine_program_generator.h"

#include <optional>

#include "backends/compiler.h"
#include "backends/native_compiler.h"
#include "backends/vm.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "runtime/interpreter.h"
#include "stdlib/spawn.h"

namespace quorvel::engine_programs {

struct EngineRun {
    bool parsed = true;    // false: the front end refused the text
    bool compiled = true;  // false: the VM's compiler refused it (nothing ran)
    bool failed = false;   // the run stopped with an error
    std::string out;       // standard output
    std::string errors;    // each diagnostic's message and line, one a line
    std::string first_message;
};

// Standard output into a string while it lives.
class CapturedOutput {
  public:
    CapturedOutput() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(saved_); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    std::string text() {
        std::cout.flush();
        return text_.str();
    }

  private:
    std::ostringstream text_;
    std::streambuf* saved_;
};

// The parser's tree alone, as the VM's tests take it: the front end's placement checks would
// refuse programs that the engines' own guards are there to stop.
struct Parsed {
    explicit Parsed(const std::string& text) {
        sources.add_file("generated.qv", text);
        program =
            Parser(Lexer(text, "generated.qv", engine, false).tokenize(), engine).parse_program();
    }
    SourceManager sources;
    DiagnosticEngine engine{sources, false};
    std::unique_ptr<Program> program;
};

inline void record_errors(const DiagnosticEngine& engine, EngineRun& run) {
    for (const Diagnostic& d : engine.diagnostics) {
        if (run.first_message.empty()) run.first_message = d.message;
        run.errors += d.message + " (line " + std::to_string(d.span.start.line) + ")\n";
    }
}

inline EngineRun run_tree_walker(const std::string& text, bool forms) {
    EngineRun run;
    Parsed parsed(text);
    if (parsed.engine.error_count != 0) {
        run.parsed = false;
        return run;
    }
    {
        CapturedOutput output;
        Interpreter interpreter(parsed.engine);
        interpreter.set_forms(forms);
        run.failed = !interpreter.execute(*parsed.program);
        run.out = output.text();
    }
    record_errors(parsed.engine, run);
    return run;
}

// One parsed program on the VM; the tree is only read, so two runs may share it.
inline EngineRun run_vm_on(Parsed& parsed, bool fusion) {
    EngineRun run;
    parsed.engine.clear();
    std::shared_ptr<CompiledFunction> function =
        BytecodeCompiler(parsed.engine).compile(*parsed.program);
    if (parsed.engine.error_count != 0 || !function) {
        run.compiled = false;
        record_errors(parsed.engine, run);
        return run;
    }
    {
        CapturedOutput output;
        auto vm = std::make_unique<VM>(parsed.engine);
        vm->set_fusion(fusion);
        run.failed = vm->run(function) != VM::kOk;
        run.out = output.text();
    }
    record_errors(parsed.engine, run);
    return run;
}

inline EngineRun run_vm(const std::string& text, bool fusion) {
    Parsed parsed(text);
    if (parsed.engine.error_count != 0) {
        EngineRun run;
        run.parsed = false;
        return run;
    }
    return run_vm_on(parsed, fusion);
}

// Where the tree-walker and the VM are meant to part: one engine stops with the message (its
// start) where the other goes on, having printed the same up to there. This is the table of
// docs/language.md ("Where one engine stops and the other goes on"), row for row with its
// programs; the fixed-seed test holds the two to each other and runs every row's program.
struct EngineDifference {
    const char* program;     // the row's program, as the page shows it
    bool tree_walker_stops;  // else the VM stops and the tree-walker goes on
    const char* message;     // the start of the stopping engine's message
};

inline constexpr EngineDifference kEngineDifferences[] = {
    {"print(nil % 3)", true, "operator '%' requires integers"},
    {"print(7.5 % 2)", true, "operator '%' requires integers"},
    {"print(\"s\" ** 2)", true, "power operator '**' requires numbers"},
    {"print(nil / 2)", true, "operator '/' requires numbers"},
    {"print({b: 1}[0])", true, "object property key must be a string"},
    {"let o = {}; o[1] = 2; print(o)", true, "object key must be a string"},
    {"let xs = [1, 2]; xs[\"k\"] = 9; print(xs)", true, "array index must be an integer"},
    {"print([1, 2][\"k\"], [1, 2].k)", true, "unknown list method"},
    {"print(\"xyz\"[\"k\"])", true, "string index must be an integer"},
    {"print(\"xyz\".k)", true, "String has no method"},
    {"let x = 1; x = 2; print(x)", true, "cannot reassign to immutable variable"},
    {"let mut a = [1]; a += [2]; print(a)", true, "invalid operands for '+='"},
    {"for i in 0..2.5 { print(i) }", true, "range end must be an integer"},
    {"for i in 0.5..2 { print(i) }", true, "range start must be an integer"},
    {"for x in 5 { print(x) }", true, "for..in requires iterable"},
    {"print(\"ab\" * 2)", false, "operands must be numbers for '*'"},
    {"let d = fn (n) => n <= 0 or d(n - 1); print(d(255))", false, "call stack overflow"},
};

inline bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

template <size_t N>
std::string replaced(std::string out, const std::pair<const char*, const char*> (&renames)[N]) {
    for (const auto& [from, to] : renames) {
        const std::string a = from, b = to;
        for (size_t at = out.find(a); at != std::string::npos; at = out.find(a, at + b.size()))
            out.replace(at, a.size(), b);
    }
    return out;
}

// The VM's text of a function value as the tree-walker writes it: functions are another kind
// of value there (docs: "Functions are another kind of value on the VM").
inline std::string as_tree_walker_writes(std::string out) {
    static const std::pair<const char*, const char*> kRenames[] = {{"CompiledFunction", "Function"},
                                                                   {"<compiled fn ", "<fn "}};
    return replaced(std::move(out), kRenames);
}

// A NaN written without its sign: which operand's NaN an operation between two NaNs gives is
// the C++ compiler's choice, as is the order of a sum's operands (docs: "the sign shown for a
// NaN").
inline std::string without_nan_signs(std::string out) {
    static const std::pair<const char*, const char*> kRenames[] = {{"-nan", "nan"}};
    return replaced(std::move(out), kRenames);
}

// Two runs of one engine: the same output and the same errors at the same lines.
inline bool same_run(const EngineRun& a, const EngineRun& b) {
    return a.compiled == b.compiled && a.failed == b.failed && a.errors == b.errors &&
           without_nan_signs(a.out) == without_nan_signs(b.out);
}

// The program as an executable of the native back end: not compiled when the back end refuses
// it (or no C compiler is found); else its output, and its first error's message and line as
// its diagnostic on standard error gives them.
inline EngineRun run_native(const std::string& text) {
    EngineRun run;
    Parsed parsed(text);
    std::optional<TempFile> executable = TempFile::create("/tmp/quorvel_generated_exec_");
    std::optional<TempFile> error = TempFile::create("/tmp/quorvel_generated_err_");
    if (parsed.engine.error_count != 0 || !executable || !error ||
        ::fchmod(executable->fd(), S_IRWXU) != 0) {
        run.compiled = false;
        return run;
    }
    executable->close_descriptor();
    NativeCompiler compiler(parsed.engine);
    if (!compiler.compile_program(*parsed.program, executable->path(), true)) {
        run.compiled = false;
        record_errors(parsed.engine, run);
        return run;
    }
    SpawnResult ran =
        spawn_and_wait({executable->path()}, Redirect::capture(), Redirect::file(error->fd()));
    run.out = ran.captured;
    run.failed = !ran.succeeded();
    const std::string rendered = error->read_all().value_or("");
    // "error[CODE]:", the message indented on the next line, then "--> FILE:LINE:COLUMN".
    const size_t head = rendered.find("]:\n");
    if (head != std::string::npos) {
        const size_t start = rendered.find_first_not_of(' ', head + 3);
        run.first_message = rendered.substr(start, rendered.find('\n', start) - start);
        const std::string arrow = "--> generated.qv:";
        const size_t at = rendered.find(arrow);
        const std::string line =
            at == std::string::npos
                ? "?"
                : rendered.substr(at + arrow.size(),
                                  rendered.find(':', at + arrow.size()) - at - arrow.size());
        run.errors = run.first_message + " (line " + line + ")\n";
    }
    return run;
}

// The tree-walker's run and the executable's: the same output, status and first error.
inline bool tree_walker_and_native_agree(const EngineRun& tree, const EngineRun& native) {
    const size_t first_end = tree.errors.find('\n');
    const std::string first =
        first_end == std::string::npos ? tree.errors : tree.errors.substr(0, first_end + 1);
    return tree.failed == native.failed && first == native.errors &&
           without_nan_signs(tree.out) == without_nan_signs(native.out);
}

enum class Area { None, Vm, Forms, Other };

inline const char* area_name(Area area) {
    switch (area) {
        case Area::Vm:
            return "vm";
        case Area::Forms:
            return "forms";
        case Area::Other:
            return "other";
        default:
            return "none";
    }
}

struct Comparison {
    EngineRun general, forms, plain, fused;
    Area area = Area::None;
    std::string what;  // which runs differ, and how
};

// Whether the tree-walker's and the VM's runs agree as far as the engines are meant to.
inline bool tree_walker_and_vm_agree(const EngineRun& tree, const EngineRun& vm) {
    const std::string vm_out = without_nan_signs(as_tree_walker_writes(vm.out));
    const std::string tree_out = without_nan_signs(tree.out);
    if (vm_out == tree_out && vm.failed == tree.failed) return true;
    for (const EngineDifference& d : kEngineDifferences) {
        if (d.tree_walker_stops && tree.failed && starts_with(tree.first_message, d.message) &&
            starts_with(vm_out, tree_out.c_str()))
            return true;
        if (!d.tree_walker_stops && vm.failed && starts_with(vm.first_message, d.message) &&
            starts_with(tree_out, vm_out.c_str()))
            return true;
    }
    return false;
}

inline Comparison compare(const std::string& text) {
    Comparison c;
    c.general = run_tree_walker(text, false);
    c.forms = run_tree_walker(text, true);
    Parsed parsed(text);
    c.plain = run_vm_on(parsed, false);
    c.fused = run_vm_on(parsed, true);
    if (!c.general.parsed) {
        c.area = Area::Other;
        c.what = "the front end refused the program";
    } else if (!same_run(c.general, c.forms)) {
        c.area = Area::Forms;
        c.what = "the tree-walker with its forms differs from its general paths";
    } else if (!same_run(c.plain, c.fused)) {
        c.area = Area::Vm;
        c.what = "the VM fused differs from the VM as compiled";
    } else if (!c.plain.compiled) {
        // The VM refuses a program before it runs anything: too many constants, say.
    } else if (!tree_walker_and_vm_agree(c.general, c.plain)) {
        c.area = Area::Vm;
        c.what = "the VM differs from the tree-walker";
    }
    return c;
}

inline std::string describe(const std::string& name, const EngineRun& run) {
    std::string text = name + ": ";
    if (!run.compiled) return text + "refused to compile: " + run.errors;
    text += run.failed ? "stopped\n" : "finished\n";
    text += "  output:\n" + run.out;
    if (!run.errors.empty()) text += "  errors:\n" + run.errors;
    return text;
}

inline std::string report(const std::string& program, const Comparison& c) {
    return "area: " + std::string(area_name(c.area)) + " (" + c.what + ")\nprogram:\n" + program +
           "\n" + describe("tree-walker general", c.general) +
           describe("tree-walker forms", c.forms) + describe("VM as compiled", c.plain) +
           describe("VM fused", c.fused);
}

// Cuts lines, and a line that opens a block together with its block, while the cut program
// still shows a disagreement of the same area. Each try runs the four engines, so the cut
// stops after a bounded number of them.
inline std::string shrink(const std::string& program, Area area) {
    // Tries of a cut: enough for programs of a hundred lines to lose most of them.
    constexpr int kMaxTries = 1500;
    std::vector<std::string> lines;
    std::istringstream in(program);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    auto join = [](const std::vector<std::string>& ls) {
        std::string text;
        for (const std::string& l : ls) text += l + "\n";
        return text;
    };
    const std::string guard = ProgramGenerator::kGuardPrefix;
    int tries = 0;
    for (bool cut = true; cut && tries < kMaxTries;) {
        cut = false;
        for (size_t i = 0; i < lines.size() && tries < kMaxTries; ++i) {
            // A loop's guard stays, else a cut program may loop for ever.
            const size_t first = lines[i].find_first_not_of(' ');
            if (first != std::string::npos &&
                (lines[i].compare(first, guard.size(), guard) == 0 ||
                 lines[i].compare(first, guard.size() + 3, "if " + guard) == 0))
                continue;
            size_t end = i + 1;
            if (!lines[i].empty() && lines[i].back() == '{') {
                const size_t indent = lines[i].find_first_not_of(' ');
                while (end < lines.size() &&
                       !(lines[end].find_first_not_of(' ') == indent && lines[end][indent] == '}'))
                    ++end;
                if (end < lines.size()) ++end;
            }
            std::vector<std::string> fewer(lines.begin(), lines.begin() + i);
            fewer.insert(fewer.end(), lines.begin() + end, lines.end());
            ++tries;
            if (compare(join(fewer)).area == area) {
                lines = fewer;
                cut = true;
                --i;
            }
        }
    }
    return join(lines);
}

}  // namespace quorvel::engine_programs
