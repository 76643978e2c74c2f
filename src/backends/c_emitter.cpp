// The C emitter of the native back end. Ordered: the failures compiled code can meet, names
// and literals as C text, the emitter (call depth analysis, failure messages, one function at
// a time, one instruction at a time).
// The C text is valid for gcc, clang and g++ (compiled as C): every label is followed by a null
// statement, and only [A-Za-z0-9_] of script names reaches an identifier. Values are typed as
// the IR generator typed them; the helpers of the preamble (native_preamble.c, embedded at build
// time) give the interpreter's results, its wrapping arithmetic included (the compiler is run
// with -fwrapv).
#include "backends/c_emitter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "runtime/argument_readers.h"
#include "runtime/builtin_arguments.h"

namespace quorvel {

namespace {

// The runtime helpers every emitted program starts with.
constexpr const char* kPreamble =
#include "backends/native_preamble.inc"
    ;

// The interpreter's reports of the run-time errors that compiled code can meet.
struct Failure {
    // These texts go into a Diagnostic at compile time. An empty hint is passed on as an empty
    // string, and the source position is added by failure() from the instruction at fault.
    const char* message;
    const char* hint;
    const char* code;
};
constexpr Failure kDivisionByZero = {"division by zero", "cannot divide by zero", "QV4001"};
// Used for the Int remainder alone: a Float remainder is emitted as fmod(), which takes no report
// and yields NaN for a zero divisor.
constexpr Failure kModuloByZero = {"division by zero", "modulo by zero is not allowed", "QV4001"};
// Chosen over kDivisionByZero when the instruction is marked `compound`, so `/=` gets its own
// message and code.
constexpr Failure kDivideAssignByZero = {"division by zero in '/='", "", "QV4005"};
constexpr Failure kCallDepth = {"maximum call stack depth exceeded (limit: 1000 frames)",
                                "check for infinite recursion", "QV100"};
constexpr Failure kNegativeSqrt = {"cannot take sqrt of negative number", "", "QV100"};

// The C-side kinds a register can have. They pick the declared type, the truth test, the
// comparison and the print helper, so a new kind needs a case in those places too.
enum class CType { I64, F64, Bool, Str, Nil };

const char* c_type_name(CType type) {
    switch (type) {
        case CType::I64:
            return "int64_t";
        case CType::F64:
            return "double";
        case CType::Bool:
            return "bool";
        case CType::Str:
            return "const char*";
        case CType::Nil:
            return "void*";
    }
    return "int64_t";
}

// Ptr is the type that stands for nil here. Kinds without a case of their own are held as int64_t.
CType c_type_of(IRTypeKind type) {
    switch (type) {
        case IRTypeKind::F64:
            return CType::F64;
        case IRTypeKind::Bool:
            return CType::Bool;
        case IRTypeKind::Str:
            return CType::Str;
        case IRTypeKind::Ptr:
            return CType::Nil;
        default:
            return CType::I64;
    }
}

// Script names as C identifiers: bytes outside [A-Za-z0-9_] become _xHH.
std::string c_name(const std::string& name) {
    // The bytes are read as unsigned char because a negative char would make `c >> 4` a negative
    // index into kHex. For example `a$b` becomes `a_x24b`, and a two-byte UTF-8 letter C3 A9
    // becomes `_xc3_xa9`.
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += "_x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The prefix keeps script names apart from C keywords, library functions and the preamble's names:
// a script function `printf` becomes `qv_fn_printf`. Parameters get `p_` for the same reason.
std::string function_c_name(const std::string& name) {
    return "qv_fn_" + c_name(name);
}
std::string param_c_name(const std::string& name) {
    return "p_" + c_name(name);
}

std::string int_literal(int64_t value) {
    // C has no negative literals: the usual spelling would be a minus applied to
    // 9223372036854775808, which does not fit in long long. Subtracting 1 from the negated maximum
    // stays in range at each step.
    if (value == INT64_MIN) return "(-9223372036854775807LL - 1)";
    return std::to_string(value) + "LL";
}

std::string float_literal(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INFINITY" : "(-INFINITY)";
    char text[64];
    // Seventeen significant digits are enough for a double to be read back with the same value, so
    // 0.1 is written as 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    std::string out = text;
    // Whole values print without a point, and C would read them as int constants. 2.0 gives "2"
    // and is completed to "2.0"; negative zero gives "-0", which as an int would lose its sign,
    // and becomes "-0.0".
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// A C string literal of any bytes: printable ASCII stays, everything else is an octal escape
// (three digits, so a following digit cannot join it); quote, backslash and ? are escaped.
std::string string_literal(const std::string& bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        // The question mark is escaped because C compilers may replace sequences that start with
        // two of them (trigraphs), even inside a string literal.
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            // Room for the backslash, three octal digits and the terminator: the largest byte,
            // 255, gives `\377`. A byte 7 followed by the character 1 is written `\0071`, which C
            // reads as two characters.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
    }
    return out + "\"";
}

// Compares addresses, not just names: the first function called "main" is the entry, and a later
// one of that name would be treated as an ordinary function.
bool is_entry(const IRModule& module, const IRFunction& function) {
    for (const auto& f : module.functions)
        if (f->name == "main") return f.get() == &function;
    return false;
}

class CEmitter {
  public:
    CEmitter(const IRModule& module, const DiagnosticEngine& engine)
        : module_(module), engine_(engine) {
        // The map must be filled before the depth analysis below, which looks callees up in it.
        // With duplicate names emplace keeps the first function.
        for (const auto& f : module.functions)
            if (!is_entry(module, *f)) functions_.emplace(f->name, f.get());
        depth_checks_ = calls_may_nest_too_deep();
    }

    std::string emit();

  private:
    bool calls_may_nest_too_deep() const;
    std::string failure(const Failure& failure, const SourceSpan& span);
    std::string int_refusal(double sample, const SourceSpan& span);
    std::array<std::string, 2> rendered(const Diagnostic& diagnostic) const;
    std::string report_array(const std::vector<std::string>& texts);
    std::string signature(const IRFunction& function) const;
    void emit_function(const IRFunction& function);
    void emit_instruction(const IRInstruction& in);
    void emit_call(const IRInstruction& in);
    void emit_builtin(const IRInstruction& in, const std::string& name);
    void emit_print(const IRInstruction& in);
    void emit_comparison(const IRInstruction& in);
    void emit_arithmetic(const IRInstruction& in);
    void depth_check(const IRInstruction& in);
    void define(const IRInstruction& in, CType type, const std::string& value);

    std::string operand(const IROperand& op) const;
    CType operand_type(const IROperand& op) const;
    std::string truth(const IROperand& op) const;

    // Both are references, so the module and the engine must outlive the emitter.
    const IRModule& module_;
    const DiagnosticEngine& engine_;
    // Also decides whether a called name is a script function, which takes precedence over a
    // builtin of the same name.
    std::map<std::string, const IRFunction*> functions_;  // by name, the entry excluded
    bool depth_checks_ = true;
    // Report arrays collect here while bodies are emitted into body_. The two are separate so that
    // emit() can place the arrays ahead of the code that refers to them.
    std::string messages_;
    int message_count_ = 0;
    std::string body_;
    // Filled in emission order, so a register's definition has to come before its uses in the text
    // of the function; an unknown register is taken as an Int.
    std::unordered_map<int32_t, CType> types_;  // per function: the C type of each register
};

// The limit can only be reached through recursion or a chain of a thousand functions.
bool CEmitter::calls_may_nest_too_deep() const {
    std::map<const IRFunction*, std::set<const IRFunction*>> calls;
    for (const auto& f : module_.functions)
        for (const auto& block : f->blocks)
            for (const IRInstruction& in : block->instructions) {
                if (in.opcode != IROpcode::Call || in.operands.empty()) continue;
                auto callee = functions_.find(in.operands[0].string_value);
                // Calls to builtins and prints add no edge: they check the depth of the function
                // they stand in and do not deepen it.
                if (in.operands[0].kind == IROperandKind::Symbol && callee != functions_.end())
                    calls[f.get()].insert(callee->second);
            }
    // Longest chain of calls from each function; -1 while it is being measured (a cycle).
    std::map<const IRFunction*, int64_t> depth;
    // Depth-first search with memory: a function without script calls measures 0, its caller 1,
    // and so on. Meeting a function still marked -1 means recursion and counts as the full limit,
    // which then passes up to its callers.
    std::function<int64_t(const IRFunction*)> measure = [&](const IRFunction* f) -> int64_t {
        auto known = depth.find(f);
        if (known != depth.end()) return known->second < 0 ? kNativeMaxCallDepth : known->second;
        depth[f] = -1;
        int64_t deepest = 0;
        // The cap keeps the sum at the limit once a cycle has been met. The recursion may insert
        // entries into `calls` through operator[]; in a std::map this leaves the set being walked
        // here in place.
        for (const IRFunction* callee : calls[f])
            deepest = std::max(deepest, std::min(kNativeMaxCallDepth, 1 + measure(callee)));
        return depth[f] = deepest;
    };
    // Every function is taken as a start, so recursion in one the entry does not reach also turns
    // the checks on. A chain of n calls from the entry gives the last function a qv_d of n, and a
    // check fires when qv_d reaches the limit, so this test keeps the checks from one call before
    // that.
    for (const auto& f : module_.functions)
        if (measure(f.get()) >= kNativeMaxCallDepth - 1) return true;
    return false;
}

// The engine's earlier diagnostics and this error as the interpreter writes them: {plain,
// coloured}.
std::array<std::string, 2> CEmitter::rendered(const Diagnostic& diagnostic) const {
    std::array<std::string, 2> texts;
    for (int coloured = 0; coloured < 2; ++coloured) {
        // Rendering happens while the C text is produced, since the compiled program has neither
        // the sources nor the engine. The text is thus fixed to the diagnostics the engine holds
        // at that moment, in their recorded order, with the new error last.
        DiagnosticEngine renderer(*engine_.sources, coloured == 1);
        std::ostringstream out;
        for (const Diagnostic& earlier : engine_.diagnostics) renderer.render_single(out, earlier);
        renderer.render_single(out, diagnostic);
        texts[coloured] = out.str();
    }
    return texts;
}

// A static array of the report's texts, named for the compiled code.
std::string CEmitter::report_array(const std::vector<std::string>& texts) {
    // The counter makes each name unique in the program. The returned name is itself a C
    // expression that callers paste in as an argument, for example `qv_report_0`. Nothing is
    // shared: two uses of the same failure make two arrays, as their positions may differ.
    std::string name = "qv_report_" + std::to_string(message_count_++);
    messages_ += "static const char* const " + name + "[" + std::to_string(texts.size()) + "] = {";
    for (size_t i = 0; i < texts.size(); ++i)
        messages_ += (i ? ",\n  " : "") + string_literal(texts[i]);
    messages_ += "};\n";
    return name;
}

// A static report array: the error plain and coloured.
std::string CEmitter::failure(const Failure& failure, const SourceSpan& span) {
    const auto texts = rendered(
        Diagnostic(DiagnosticLevel::Error, failure.message, span, failure.hint, failure.code));
    // The order is fixed by the compiled code's use of the array: index 0 is plain, index 1
    // coloured.
    return report_array({texts[0], texts[1]});
}

// The interpreter's refusal of int() of a Float like `sample`, cut around the number it shows,
// so that the compiled program writes its own number there: {plain before, plain after,
// coloured before, coloured after}.
std::string CEmitter::int_refusal(double sample, const SourceSpan& span) {
    std::string message;
    std::string code = "QV100";
    try {
        // Called for its exception: the message is taken from the interpreter's own conversion, so
        // both engines word the refusal alike. The sample must be a Float that int() refuses;
        // otherwise `message` stays empty and the replacement below throws.
        int_conversion(Value::make_float(sample), span);
    } catch (const RuntimeError& refusal) {
        message = refusal.message;
        if (refusal.code) code = refusal.code;
    }
    const std::string shown = shown_argument(Value::make_float(sample));
    // Letters alone, which the renderer passes as they are.
    const std::string marker = "QVREFUSEDNUMBERQV";
    // The last occurrence of the sample's text is replaced, before rendering, so that the cut
    // falls at the same place in the plain and the coloured form.
    message.replace(message.rfind(shown), shown.size(), marker);
    std::vector<std::string> halves;
    for (const std::string& text :
         rendered(Diagnostic(DiagnosticLevel::Error, message, span, "", code))) {
        // The half before the cut also carries the engine's earlier diagnostics, as they are
        // rendered ahead of this error.
        const size_t cut = text.find(marker);
        halves.push_back(text.substr(0, cut));
        halves.push_back(text.substr(cut + marker.size()));
    }
    return report_array(halves);
}

// `qv_d` is the call depth, passed along by each caller. A function `add` with parameters a and b
// gives `static int64_t qv_fn_add(int64_t qv_d, int64_t p_a, int64_t p_b)`. Parameters and result
// are int64_t whatever the script's types, which is why operand_type() takes a symbol as an Int.
std::string CEmitter::signature(const IRFunction& function) const {
    std::string text = "static int64_t " + function_c_name(function.name) + "(int64_t qv_d";
    for (const auto& param : function.params) text += ", int64_t " + param_c_name(param.first);
    return text + ")";
}

std::string CEmitter::emit() {
    std::string prototypes;
    for (const auto& f : module_.functions)
        if (!is_entry(module_, *f)) prototypes += signature(*f) + ";\n";
    // Bodies are emitted before the parts are joined, because emitting them fills messages_. The
    // prototypes let functions call each other in any order. Neither messages_ nor body_ is
    // cleared, so an emitter serves for a single call.
    for (const auto& f : module_.functions) emit_function(*f);
    return std::string(kPreamble) + messages_ + prototypes + "\n" + body_;
}

void CEmitter::emit_function(const IRFunction& function) {
    // Registers are C locals, so the types recorded for one function must not leak into the next,
    // where the same number is another variable.
    types_.clear();
    // The entry becomes C's main. The output check is registered before any of the program's code,
    // so it also runs when the program ends through exit(). The constant qv_d of 0 lets calls and
    // depth checks in the entry use the same text as elsewhere.
    if (is_entry(module_, function))
        body_ +=
            "int main(int argc, char** argv) {\n  (void)argc; (void)argv;\n  "
            "atexit(qv_check_output);\n"
            "  const int64_t qv_d = 0;\n";
    else
        body_ += signature(function) + " {\n";
    for (const auto& block : function.blocks) {
        body_ += ' ';
        body_ += c_name(block->label);
        body_ += ":;\n";
        for (const IRInstruction& in : block->instructions) emit_instruction(in);
    }
    // Ends a function whose last block falls through without a return; in the entry it gives exit
    // status 0.
    body_ += "  return 0;\n}\n\n";
}

std::string CEmitter::operand(const IROperand& op) const {
    switch (op.kind) {
        case IROperandKind::Register:
            return "r" + std::to_string(op.reg);
        case IROperandKind::ImmInt:
            return int_literal(op.int_value);
        case IROperandKind::ImmFloat:
            return float_literal(op.float_value);
        case IROperandKind::ImmBool:
            return op.bool_value ? "true" : "false";
        case IROperandKind::ImmString:
            return string_literal(op.string_value);
        // A symbol used as a value is a parameter. Function names are also symbols, but
        // emit_call() reads those directly.
        case IROperandKind::Symbol:
            return param_c_name(op.string_value);
        case IROperandKind::Label:
            return "0";
    }
    return "0";
}

CType CEmitter::operand_type(const IROperand& op) const {
    switch (op.kind) {
        case IROperandKind::Register: {
            auto found = types_.find(op.reg);
            return found == types_.end() ? CType::I64 : found->second;
        }
        case IROperandKind::ImmFloat:
            return CType::F64;
        case IROperandKind::ImmBool:
            return CType::Bool;
        case IROperandKind::ImmString:
            return CType::Str;
        default:
            return CType::I64;
    }
}

// The language's truth of a value as a C condition.
std::string CEmitter::truth(const IROperand& op) const {
    switch (operand_type(op)) {
        case CType::Str:
            // The empty string is false: its first byte is the terminator. The parentheses matter
            // because callers put `!` in front of the whole condition.
            return "(" + operand(op) + "[0] != 0)";
        case CType::Nil:
            return "(" + operand(op) + " != NULL)";
        default:
            // C's own test fits numbers and Bools: 0, 0.0 and false are false, and NaN is true.
            return operand(op);
    }
}

// Declares a new C variable, so a register may be defined once per function; later changes go
// through Store. Destination 3 with type F64 and value `r1 + r2` gives `double r3 = r1 + r2;`.
void CEmitter::define(const IRInstruction& in, CType type, const std::string& value) {
    types_[in.dest] = type;
    body_ += "  " + std::string(c_type_name(type)) + " r" + std::to_string(in.dest) + " = " +
             value + ";\n";
}

// Must be emitted ahead of the call it guards, so that the program stops before the call takes
// effect. Without checks the early return also saves rendering a report for each call site.
void CEmitter::depth_check(const IRInstruction& in) {
    if (!depth_checks_) return;
    body_ += "  if (qv_d >= " + std::to_string(kNativeMaxCallDepth) + ") qv_fail(" +
             failure(kCallDepth, in.span) + ");\n";
}

void CEmitter::emit_instruction(const IRInstruction& in) {
    const auto& ops = in.operands;
    auto op = [&](size_t i) { return i < ops.size() ? operand(ops[i]) : std::string("0"); };
    auto label = [&](size_t i) { return i < ops.size() ? c_name(ops[i].string_value) : "entry"; };
    switch (in.opcode) {
        case IROpcode::ConstI64:
            define(in, CType::I64, op(0));
            return;
        case IROpcode::ConstF64:
            define(in, CType::F64, op(0));
            return;
        case IROpcode::ConstBool:
            define(in, CType::Bool, op(0));
            return;
        case IROpcode::ConstStr:
            define(in, CType::Str, op(0));
            return;
        case IROpcode::ConstNil:
            define(in, CType::Nil, "NULL");
            return;
        // A script variable is a C local under its register's number, typed by the instruction
        // itself. The script's name appears just in a C comment, and passing it through c_name()
        // keeps it from closing that comment early.
        case IROpcode::Alloca: {
            CType type = c_type_of(in.type);
            types_[in.dest] = type;
            const char* zero = type == CType::F64    ? "0.0"
                               : type == CType::Bool ? "false"
                               : type == CType::I64  ? "0"
                                                     : "NULL";
            std::string name = ops.empty() ? "" : c_name(ops[0].string_value);
            body_ += "  " + std::string(c_type_name(type)) + " r" + std::to_string(in.dest) +
                     " = " + zero + "; /* var " + name + " */\n";
            return;
        }
        case IROpcode::Load:
            // Copies the variable into a new register, so a value loaded earlier is unaffected by
            // a later Store to the same variable.
            define(in, ops.empty() ? CType::I64 : operand_type(ops[0]), op(0));
            return;
        case IROpcode::Store:
            // Assigns to the variable that Alloca declared. Its recorded type stays as it was, and
            // C converts the value to it.
            if (ops.size() == 2 && ops[1].kind != IROperandKind::Label)
                body_ += "  " + op(0) + " = " + op(1) + ";\n";
            return;
        case IROpcode::Add:
        case IROpcode::Sub:
        case IROpcode::Mul:
        case IROpcode::Div:
        case IROpcode::Mod:
        case IROpcode::Neg:
            emit_arithmetic(in);
            return;
        case IROpcode::Not:
            define(in, CType::Bool, "!" + (ops.empty() ? "0" : truth(ops[0])));
            return;
        case IROpcode::Eq:
        case IROpcode::Ne:
        case IROpcode::Lt:
        case IROpcode::Le:
        case IROpcode::Gt:
        case IROpcode::Ge:
            emit_comparison(in);
            return;
        case IROpcode::Jmp:
            body_ += "  goto " + label(0) + ";\n";
            return;
        case IROpcode::JmpIfTrue:
            if (ops.size() == 2) body_ += "  if (" + truth(ops[0]) + ") goto " + label(1) + ";\n";
            return;
        case IROpcode::JmpIfFalse:
            // When the jump is not taken, control falls to the next emitted line, so the order of
            // blocks in the module is part of the program's meaning.
            if (ops.size() == 2) body_ += "  if (!" + truth(ops[0]) + ") goto " + label(1) + ";\n";
            return;
        case IROpcode::Call:
            emit_call(in);
            return;
        case IROpcode::Print:
            emit_print(in);
            return;
        case IROpcode::Ret:
            if (ops.empty())
                body_ += "  return 0;\n";
            else if (ops[0].kind == IROperandKind::Register || ops[0].kind == IROperandKind::ImmInt)
                body_ += "  return " + op(0) + ";\n";
            return;
    }
}

void CEmitter::emit_arithmetic(const IRInstruction& in) {
    const auto& ops = in.operands;
    if (ops.empty()) return;
    std::string a = operand(ops[0]);
    bool floats = operand_type(ops[0]) == CType::F64;
    if (in.opcode == IROpcode::Neg) {
        define(in, floats ? CType::F64 : CType::I64, "-" + a);
        return;
    }
    if (ops.size() < 2) return;
    std::string b = operand(ops[1]);
    // One Float operand makes the whole operation Float. Both sides are then cast, and the cast
    // binds tighter than the operator: 7 / 2.0 becomes `qv_fdiv((double)…, (double)…, report)`,
    // giving 3.5 and not an integer quotient.
    floats = floats || operand_type(ops[1]) == CType::F64;
    if (floats) {
        a = "(double)" + a;
        b = "(double)" + b;
    }
    CType type = floats ? CType::F64 : CType::I64;
    switch (in.opcode) {
        case IROpcode::Add:
            define(in, type, a + " + " + b);
            return;
        case IROpcode::Sub:
            define(in, type, a + " - " + b);
            return;
        case IROpcode::Mul:
            define(in, type, a + " * " + b);
            return;
        case IROpcode::Div: {
            const Failure& report = in.compound ? kDivideAssignByZero : kDivisionByZero;
            define(in, type,
                   std::string(floats ? "qv_fdiv(" : "qv_idiv(") + a + ", " + b + ", " +
                       failure(report, in.span) + ")");
            return;
        }
        case IROpcode::Mod:
            // The report is rendered in the Int branch alone, so a Float remainder leaves no
            // unused array behind.
            define(in, type,
                   std::string(floats ? "fmod(" + a + ", " + b + ")"
                                      : "qv_imod(" + a + ", " + b + ", " +
                                            failure(kModuloByZero, in.span) + ")"));
            return;
        default:
            return;
    }
}

// ==, <, and the rest as the language defines them on the operands' kinds: numbers by value
// (two Ints exactly, an Int and a Float through doubles), Strings by bytes, Bools and nils by
// equality, and any other pair unequal and unordered, so that `>` and `>=` hold for it.
void CEmitter::emit_comparison(const IRInstruction& in) {
    const auto& ops = in.operands;
    if (ops.size() < 2) return;
    std::string a = operand(ops[0]), b = operand(ops[1]);
    CType ta = operand_type(ops[0]), tb = operand_type(ops[1]);
    auto number = [](CType t) { return t == CType::I64 || t == CType::F64; };
    // The six operators are built from these two conditions. Operands are variables or literals
    // without side effects, so repeating them in one expression is harmless.
    std::string less, equal;
    if (ta == CType::I64 && tb == CType::I64) {
        equal = "(" + a + " == " + b + ")";
        less = "(" + a + " < " + b + ")";
    } else if (number(ta) && number(tb)) {
        // Through doubles, large Ints can meet a Float they differ from: 9007199254740993 equals
        // 9007199254740992.0 here, while two Ints of those values are unequal.
        equal = "((double)" + a + " == (double)" + b + ")";
        less = "((double)" + a + " < (double)" + b + ")";
    } else if (ta == CType::Str && tb == CType::Str) {
        equal = "(strcmp(" + a + ", " + b + ") == 0)";
        less = "(strcmp(" + a + ", " + b + ") < 0)";
    } else if (ta == tb) {  // Bools, nils
        equal = ta == CType::Nil ? "true" : "(" + a + " == " + b + ")";
        less = "false";
    } else {
        equal = "false";
        less = "false";
    }
    std::string value;
    switch (in.opcode) {
        case IROpcode::Eq:
            value = equal;
            break;
        case IROpcode::Ne:
            value = "!" + equal;
            break;
        case IROpcode::Lt:
            value = less;
            break;
        case IROpcode::Le:
            value = "(" + less + " || " + equal + ")";
            break;
        case IROpcode::Gt:
            // Written as "neither less nor equal" and not as C's `>`, which differs for unordered
            // values. With NaN and 1.0 both conditions are false, so `>` gives true, and `>=`, the
            // negation of less, gives true as well.
            value = "!(" + less + " || " + equal + ")";
            break;
        default:
            value = "!" + less;
            break;
    }
    define(in, CType::Bool, value);
}

void CEmitter::emit_call(const IRInstruction& in) {
    const auto& ops = in.operands;
    if (ops.empty()) return;
    if (ops[0].kind != IROperandKind::Symbol) {
        // Only named functions are called; the C compiler rejects this.
        define(in, CType::I64, "qv_unsupported_callee()");
        return;
    }
    const std::string& name = ops[0].string_value;
    // Script functions are looked up first, so a script's own `min` hides the builtin. A name that
    // is neither falls through to a `qv_fn_` call that nothing defines, and the C build fails.
    if (!functions_.count(name)) {
        static const std::set<std::string> kBuiltins = {"abs",  "min", "max",   "pow",
                                                        "sqrt", "int", "float", "$pow"};
        if (kBuiltins.count(name)) {
            emit_builtin(in, name);
            return;
        }
    }
    depth_check(in);
    // The callee runs one level deeper than its caller; the arguments follow from operand 1, since
    // operand 0 is the callee's name.
    std::string call = function_c_name(name) + "(qv_d + 1";
    for (size_t i = 1; i < ops.size(); ++i) call += ", " + operand(ops[i]);
    define(in, CType::I64, call + ")");
}

void CEmitter::emit_builtin(const IRInstruction& in, const std::string& name) {
    const auto& ops = in.operands;
    if (ops.size() < 2) return;
    if (name != "$pow") depth_check(in);  // `**` is an operator, not a call
    std::string a = operand(ops[1]);
    CType ta = operand_type(ops[1]);
    // With one argument the second defaults to an Int 0, so `ints` then depends on the first
    // argument alone.
    std::string b = ops.size() > 2 ? operand(ops[2]) : "0";
    CType tb = ops.size() > 2 ? operand_type(ops[2]) : CType::I64;
    bool ints = ta == CType::I64 && tb == CType::I64;
    if (name == "abs") {
        if (ta == CType::F64)
            define(in, CType::F64, "fabs(" + a + ")");
        else
            define(in, CType::I64, "(" + a + " < 0 ? -" + a + " : " + a + ")");
    } else if (name == "min" || name == "max") {
        std::string less = ints ? "qv_int_less(" + a + ", " + b + ")" : "(" + a + " < " + b + ")";
        // Equal values pick the second argument in both functions, and a pair with NaN is decided
        // by position: max(NaN, 1.0) gives NaN but max(1.0, NaN) gives 1.0, while min does the
        // reverse. An Int mixed with a Float gives a Float.
        std::string pick = name == "min" ? less : "!(" + less + " || " + a + " == " + b + ")";
        define(in, ints ? CType::I64 : CType::F64, "(" + pick + " ? " + a + " : " + b + ")");
    } else if (name == "pow" || name == "$pow") {
        // The instruction's type decides between exact and Float powers: two Ints typed F64 go
        // through pow(), where 2 and -1 give 0.5.
        if (ints && in.type == IRTypeKind::I64)
            define(in, CType::I64, "qv_ipow(" + a + ", " + b + ")");
        else
            define(in, CType::F64, "pow((double)" + a + ", (double)" + b + ")");
    } else if (name == "sqrt") {
        define(in, CType::F64,
               "qv_sqrt((double)" + a + ", " + failure(kNegativeSqrt, in.span) + ")");
    } else if (name == "int") {
        if (ta == CType::F64) {
            // The value is unknown until the program runs, so three refusals are prepared, in this
            // order: not a number, too large, too far below zero. The samples merely draw out the
            // wording; their own digits are cut from the text.
            define(in, CType::I64,
                   "qv_float_to_int(" + a + ", " + int_refusal(NAN, in.span) + ", " +
                       int_refusal(1e300, in.span) + ", " + int_refusal(-1e300, in.span) + ")");
        } else {
            define(in, CType::I64, "(int64_t)" + a);
        }
    } else {
        // Reached by `float`, the one name left from the list in emit_call(). A name added there
        // without a branch here would be converted to a Float too.
        define(in, CType::F64, "(double)" + a);
    }
}

// One line: each value's display text, a blank between two, a newline at the end.
void CEmitter::emit_print(const IRInstruction& in) {
    depth_check(in);
    bool first = true;
    for (const IROperand& op : in.operands) {
        if (op.kind == IROperandKind::Symbol || op.kind == IROperandKind::Label) continue;
        // The blank goes before each value but the first, so none trails the line. Printing 1 and
        // "a" emits qv_print_i64, putchar(' '), qv_print_str and then the newline; a print without
        // values emits the newline alone.
        if (!first) body_ += "  putchar(' ');\n";
        first = false;
        const char* printer = "qv_print_i64";
        switch (operand_type(op)) {
            case CType::F64:
                printer = "qv_print_f64";
                break;
            case CType::Bool:
                printer = "qv_print_bool";
                break;
            case CType::Str:
                printer = "qv_print_str";
                break;
            case CType::Nil:
                printer = "qv_print_nil";
                break;
            case CType::I64:
                break;
        }
        body_ += "  " + std::string(printer) + "(" + operand(op) + ");\n";
    }
    // The doubled backslash leaves `\n` as an escape in the C text; a real line break inside the
    // character constant would not compile.
    body_ += "  putchar('\\n');\n";
}

}  // namespace

// Builds a fresh emitter for each call and returns a whole C program as text. Diagnostics already
// in the engine become part of its failure reports, so those added later do not appear there.
std::string emit_c_source(const IRModule& module, const DiagnosticEngine& engine) {
    return CEmitter(module, engine).emit();
}

}  // namespace quorvel
