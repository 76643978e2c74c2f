// Generated programs for comparing the engines: a source of choices (a seeded sequence for the
// fixed-seed test, the fuzzer's bytes for the fuzz target) and the one generator that turns
// choices into a well-formed program over what the tree-walker and the VM share. Ordered: the
// choices, the generator's limits, then the generator from the program's layout down to atoms.
//
// What the generator stays clear of, because the engines are meant to differ there (docs'
// "Where the VM differs from the tree-walker"): methods, imports, `/=` on a variable, keys named
// twice, lambdas that read anything but their parameters and globals, calls inside a store's
// index or value or a compound assignment's right side (the order of evaluation), the value of a
// compound assignment, a break or continue outside its own function's loop, insert, pop, reduce,
// sqrt and annotations. Every loop carries a guard and calls go only to functions defined before
// the caller (and the one recursive function, which counts down), so every program ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::engine_programs {

// Where the generator's decisions come from.
class Choices {
  public:
    virtual ~Choices() = default;
    // A number in [0, n); n is at least 1.
    virtual uint32_t below(uint32_t n) = 0;
    bool chance(uint32_t percent) { return below(100) < percent; }
    bool per_mille(uint32_t n) { return below(1000) < n; }
};

// A fixed sequence from a seed (splitmix64), the same on every machine.
class SeededChoices : public Choices {
  public:
    explicit SeededChoices(uint64_t seed) : state_(seed) {}
    uint32_t below(uint32_t n) override {
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<uint32_t>(z % n);
    }

  private:
    uint64_t state_;
};

// The fuzzer's bytes, one per choice; past the end every choice is 0, which the generator
// reads as "the smallest thing": an atom, an empty body, the end of a list.
class ByteChoices : public Choices {
  public:
    ByteChoices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t below(uint32_t n) override {
        if (at_ >= size_) return 0;
        uint32_t v = data_[at_++];
        if (n > 256 && at_ < size_) v = (v << 8) | data_[at_++];
        return v % n;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Constructs the generator can leave out while a disagreement on them is open (the program of
// each in differential/expected_to_differ/). The fuzz target and the fixed-seed test leave out
// the same; each is off once its mend lands, and the construct is generated again.
struct Exclusions {
    // A global named as an operand of a comparison in a condition, in a function or at the top
    // level: the VM's fused compare-and-branch once read a global it had not looked up as
    // false, and one never defined as a value. Mended; on only to study that construct alone.
    bool global_in_fused_branch = false;
};

class ProgramGenerator {
  private:
    // What the generator knows of a value: Any once a name has held several kinds.
    enum class Kind { Int, Float, Str, Bool, Nil, Arr, Obj, Fn, Any };
    static constexpr Kind kKinds[] = {Kind::Int, Kind::Int, Kind::Float, Kind::Str, Kind::Bool,
                                      Kind::Nil, Kind::Arr, Kind::Arr,   Kind::Obj, Kind::Fn};

    struct Var {
        std::string name;
        bool mutable_;
        Kind kind;
    };

    struct Signature {
        std::vector<Kind> params;
    };

  public:
    // Passes of every loop before its guard breaks it: enough for a site to run several times,
    // few enough that nested loops and calls stay cheap under the sanitizer.
    static constexpr int kLoopPasses = 3;
    // Depth of nested expressions and of nested statements.
    static constexpr int kExpressionDepth = 3;
    static constexpr int kStatementDepth = 3;
    // Loops within loops, and the loop depth up to which a call may stand: a call in a loop of
    // a function called in a loop multiplies the passes.
    static constexpr int kLoopNesting = 2;
    static constexpr int kCallLoopDepth = 1;
    // Functions besides the fixed ones; each may call only those before it.
    static constexpr int kMaxFunctions = 3;
    // Keys of the large object: above the 64 past which objects change their representation.
    static constexpr int kLargeObjectKeys = 66;
    // Depths of the recursive function's calls: short, at the VM's limit of 256 frames either
    // side, and at the tree-walker's 1000 calls either side.
    static constexpr int kRecursionDepths[] = {3, 254, 255, 256, 998, 999, 1000};
    // Per mille of operands taken of any kind where one kind is expected, by the program's
    // wildness: none (programs that run to the end and take every fast path's settled form),
    // rare (programs that run a while, then meet a kind a site has not seen), and often (every
    // operator meets every kind, and most programs stop early).
    static constexpr uint32_t kWrongKindPerMille[] = {0, 0, 4, 30};

    // The names of loop guards, which a shrinker must keep, else a cut program may not end.
    static constexpr const char* kGuardPrefix = "gd";

    explicit ProgramGenerator(Choices& choices, Exclusions exclusions = {})
        : c_(choices), exclusions_(exclusions) {}

    std::string program() {
        out_.clear();
        wrong_kind_ = kWrongKindPerMille[c_.below(std::size(kWrongKindPerMille))];
        callable_ = 0;
        next_local_ = 0;
        locals_.clear();
        signatures_.clear();
        globals_.clear();
        const char* const names[] = {"g0", "g1", "g2", "g3"};
        for (const char* name : names) {
            const Kind kind = any_kind(true);
            const bool mut = name[1] != '1';
            line(std::string(mut ? "let mut " : "let ") + name + " = " + typed(kind, 1));
            globals_.push_back({name, mut, kind});
        }
        late_defined_ = false;
        const int functions = 1 + static_cast<int>(c_.below(kMaxFunctions));
        for (int i = 0; i < functions; ++i) {
            function(i);
            if (c_.chance(30)) top_statements(1 + static_cast<int>(c_.below(2)));
        }
        top_statements(2 + static_cast<int>(c_.below(4)));
        if (c_.chance(60)) {
            line("let mut late = " + typed(Kind::Any, 1));
            late_defined_ = true;
        }
        top_statements(1 + static_cast<int>(c_.below(4)));
        return fixed_functions_used() + out_;
    }

    // A program of what the native back end takes: Int, Float and Bool values, strings only
    // printed, let, if, while, break and continue, and top-level functions of Int parameters
    // and results that read no global. Its sites repeat as the other programs' do.
    std::string native_program() {
        out_.clear();
        wrong_kind_ = 0;
        next_local_ = 0;
        locals_.clear();
        globals_.clear();
        native_ = true;
        const int functions = 1 + static_cast<int>(c_.below(3));
        for (int i = 0; i < functions; ++i) native_function(i);
        const int n = 4 + static_cast<int>(c_.below(8));
        for (int s = 0; s < n; ++s) {
            if (c_.chance(30)) {
                const int f = static_cast<int>(c_.below(functions));
                const int repeats = 1 + static_cast<int>(c_.below(3));
                for (int r = 0; r < repeats; ++r) line("print(" + native_call(f, 0) + ")");
            } else {
                native_statement(0, false);
            }
        }
        native_ = false;
        return out_;
    }

  private:
    // Native programs ---------------------------------------------------------------------------

    void native_function(int i) {
        const int arity = 1 + static_cast<int>(c_.below(3));
        locals_.clear();
        std::string params;
        for (int p = 0; p < arity; ++p) {
            const std::string name = "p" + std::to_string(p);
            params += (p ? ", " : "") + name;
            locals_.push_back({name, false, Kind::Int});
        }
        native_arity_.resize(i + 1);
        native_arity_[i] = arity;
        callable_ = i;  // a function calls only those before it
        in_function_ = true;
        line("fn n" + std::to_string(i) + "(" + params + ") {");
        ++indent_;
        const int n = 1 + static_cast<int>(c_.below(4));
        for (int s = 0; s < n; ++s) native_statement(1, false);
        line("return " + native_expr(Kind::Int, 0));
        --indent_;
        line("}");
        in_function_ = false;
        locals_.clear();
        callable_ = i + 1;
    }

    std::string native_call(int f, int depth) {
        std::string args;
        for (int a = 0; a < native_arity_[f]; ++a)
            args += (a ? ", " : "") + native_expr(Kind::Int, depth + 1);
        std::string call = "n";  // built in steps: GCC 12 warns of a chain of + here, wrongly
        call += std::to_string(f);
        call += "(" + args + ")";
        return call;
    }

    Kind native_kind() {
        static const Kind kNative[] = {Kind::Int, Kind::Int, Kind::Float, Kind::Bool};
        return kNative[c_.below(std::size(kNative))];
    }

    void native_statement(int depth, bool in_loop) {
        switch (c_.below(depth >= kStatementDepth ? 5 : 8)) {
            case 0: {
                const Kind kind = native_kind();
                const std::string name = "v" + std::to_string(next_local_++);
                line("let mut " + name + " = " + native_expr(kind, 0));
                locals_.push_back({name, true, kind});
                return;
            }
            case 1: {
                std::vector<const Var*> fit;
                for (const Var& v : locals_)
                    if (v.mutable_) fit.push_back(&v);
                if (fit.empty()) return native_print();
                const Var& v = *fit[c_.below(fit.size())];
                if (v.kind != Kind::Bool && c_.chance(40)) {
                    static const char* const kOps[] = {"+=", "-=", "*="};
                    line(v.name + " " + kOps[c_.below(3)] + " " + native_expr(v.kind, 1));
                } else {
                    line(v.name + " = " + native_expr(v.kind, 0));
                }
                return;
            }
            case 2:
            case 3:
                return native_print();
            case 4:
                if (in_loop) {
                    line("if " + native_expr(Kind::Bool, 1) +
                         (c_.chance(50) ? " { break }" : " { continue }"));
                } else if (in_function_) {
                    line("if " + native_expr(Kind::Bool, 1) + " { return " +
                         native_expr(Kind::Int, 1) + " }");
                } else {
                    native_print();
                }
                return;
            case 5:
            case 6: {
                line("if " + native_expr(Kind::Bool, 1) + " {");
                native_block(depth, in_loop);
                if (c_.chance(30)) {
                    line("} elif " + native_expr(Kind::Bool, 1) + " {");
                    native_block(depth, in_loop);
                }
                if (c_.chance(50)) {
                    line("} else {");
                    native_block(depth, in_loop);
                }
                line("}");
                return;
            }
            default: {
                if (loop_depth_ >= kLoopNesting) return native_print();
                std::string guard = guard_start();
                line("while " + native_expr(Kind::Bool, 1) + " {");
                guard_check(guard);
                ++loop_depth_;
                native_block(depth, true);
                --loop_depth_;
                line("}");
                return;
            }
        }
    }

    // A block holds a print before anything else: a let alone is no whole body there.
    void native_block(int depth, bool in_loop) {
        ++indent_;
        const size_t scope = locals_.size();
        native_print();
        const int n = static_cast<int>(c_.below(3));
        for (int s = 0; s < n; ++s) native_statement(depth + 1, in_loop);
        locals_.resize(scope);
        --indent_;
    }

    void native_print() {
        const int n = 1 + static_cast<int>(c_.below(3));
        std::string args;
        for (int a = 0; a < n; ++a) {
            std::string arg = c_.chance(10) ? std::string("\"s\"") : native_expr(native_kind(), 0);
            args += (a ? ", " : "") + arg;
        }
        line("print(" + args + ")");
    }

    std::string native_expr(Kind kind, int depth) {
        std::vector<const Var*> fit;
        for (const Var& v : locals_)
            if (v.kind == kind) fit.push_back(&v);
        if (depth >= kExpressionDepth || c_.chance(35)) {
            if (!fit.empty() && c_.chance(60)) return fit[c_.below(fit.size())]->name;
            return literal_of(kind);
        }
        switch (kind) {
            case Kind::Int: {
                switch (c_.below(6)) {
                    case 0:
                        return "(-" + native_expr(Kind::Int, depth + 1) + ")";
                    case 1:
                        return "(" + native_expr(Kind::Int, depth + 1) + " % " +
                               (c_.chance(90) ? divisor_literal()
                                              : native_expr(Kind::Int, depth + 1)) +
                               ")";
                    case 2:
                        if (callable_ > 0)
                            return native_call(static_cast<int>(c_.below(callable_)), depth);
                        [[fallthrough]];
                    default: {
                        static const char* const kOps[] = {"+", "-", "*"};
                        return "(" + native_expr(Kind::Int, depth + 1) + " " + kOps[c_.below(3)] +
                               " " + native_expr(Kind::Int, depth + 1) + ")";
                    }
                }
            }
            case Kind::Float: {
                static const char* const kOps[] = {"+", "-", "*", "/"};
                if (c_.chance(15))
                    return "(" + native_expr(Kind::Float, depth + 1) + " ** " +
                           std::to_string(c_.below(4)) + ")";
                const Kind left = c_.chance(30) ? Kind::Int : Kind::Float;
                return "(" + native_expr(left, depth + 1) + " " + kOps[c_.below(4)] + " " +
                       native_expr(Kind::Float, depth + 1) + ")";
            }
            default: {
                static const char* const kOrder[] = {"<", "<=", ">", ">=", "==", "!="};
                switch (c_.below(4)) {
                    case 0:
                        return "(not " + native_expr(Kind::Bool, depth + 1) + ")";
                    case 1:
                        return "(" + native_expr(Kind::Bool, depth + 1) +
                               (c_.chance(50) ? " and " : " or ") +
                               native_expr(Kind::Bool, depth + 1) + ")";
                    default: {
                        const Kind k = c_.chance(70) ? Kind::Int : Kind::Float;
                        return "(" + native_expr(k, depth + 1) + " " + kOrder[c_.below(6)] + " " +
                               native_expr(c_.chance(80) ? k : Kind::Float, depth + 1) + ")";
                    }
                }
            }
        }
    }

    std::string divisor_literal() {
        static const char* const kDivisors[] = {"2", "3", "-1", "7", "(-9223372036854775807 - 1)"};
        return kDivisors[c_.below(std::size(kDivisors))];
    }

    // Any kind; a function only where `fn` says one may stand. A function's text differs
    // between the engines, so functions stay out of strings, containers and what is joined
    // or measured: they stand in names, arguments, prints and comparisons. A name comes to hold
    // a function only where it is made, never by a change of kind, which code already written
    // for its old kind would not know of.
    Kind any_kind(bool fn = false) {
        const Kind kind = kKinds[c_.below(std::size(kKinds))];
        return kind == Kind::Fn && !fn ? Kind::Int : kind;
    }

    // The helpers a program may call, defined before all else when it calls them: a large
    // object and a recursive function counting down. (Each costs the engines' front ends its
    // text on every run, so a program that does not call one goes without.)
    std::string fixed_functions_used() const {
        std::string text;
        if (out_.find("big") != std::string::npos) {
            text += "fn big() {\n    return {";
            for (int k = 0; k < kLargeObjectKeys; ++k)
                text += (k ? ", k" : "k") + std::to_string(k) + ": " + std::to_string(k);
            text += "}\n}\n";
        }
        if (out_.find("rec") != std::string::npos)
            text += "fn rec(n) {\n    if n <= 0 { return 0 }\n    return rec(n - 1) + 1\n}\n";
        return text;
    }

    // Function i: parameters of its own kinds, locals, and a body of statements that may read
    // and change every global, call functions before it, and return from anywhere.
    void function(int i) {
        const int arity = static_cast<int>(c_.below(4));
        Signature sig;
        locals_.clear();
        std::string params;
        for (int p = 0; p < arity; ++p) {
            const std::string name = "p" + std::to_string(p);
            params += (p ? ", " : "") + name;
            sig.params.push_back(any_kind(true));
            locals_.push_back({name, false, sig.params.back()});
        }
        line("fn f" + std::to_string(i) + "(" + params + ") {");
        ++indent_;
        in_function_ = true;
        const int n = 2 + static_cast<int>(c_.below(3));
        for (int s = 0; s < n; ++s) statement(0, false);
        line("return " + typed(Kind::Any, 1));
        in_function_ = false;
        --indent_;
        line("}");
        locals_.clear();
        signatures_.push_back(sig);
        callable_ = i + 1;
    }

    // Statements of the top level: calls, now and then a global defined anew, with a value of
    // any kind, and the statements a function body has.
    void top_statements(int n) {
        for (int s = 0; s < n; ++s) {
            if (c_.chance(6)) {
                Var& g = globals_[c_.below(globals_.size())];
                const Kind kind = scalar_kind();
                line(std::string(g.mutable_ ? "let mut " : "let ") + g.name + " = " +
                     typed(kind, 1));
                g.kind = Kind::Any;
            } else if (c_.chance(45)) {
                top_call();
            } else {
                statement(0, false);
            }
        }
    }

    // Calls of a defined function from the top level, printed: the same site several times,
    // with arguments of the kinds it takes and now and then others or another count.
    void top_call() {
        if (callable_ == 0 || c_.chance(4)) {
            const int depth = kRecursionDepths[c_.below(std::size(kRecursionDepths))];
            line("print(rec(" + std::to_string(depth) + "))");
            return;
        }
        const int f = static_cast<int>(c_.below(callable_));
        const int repeats = 1 + static_cast<int>(c_.below(3));
        if (c_.chance(50)) {
            std::string guard = guard_start();
            line("while " + guard + " < " + std::to_string(repeats) + " {");
            ++indent_;
            line(guard + " += 1");
            line("print(" + call_of(f, 0, wrong_kind_ ? 15 : 0) + ")");
            --indent_;
            line("}");
        } else {
            for (int r = 0; r < repeats; ++r)
                line("print(" + call_of(f, 0, wrong_kind_ ? 15 : 0) + ")");
        }
    }

    std::string call_of(int f, int depth, uint32_t other_kinds_percent = 0) {
        const Signature& sig = signatures_[f];
        size_t count = sig.params.size();
        if (wrong()) count = c_.below(4);
        std::string args;
        for (size_t a = 0; a < count; ++a) {
            const Kind kind = a < sig.params.size() && !c_.chance(other_kinds_percent) && !wrong()
                                  ? sig.params[a]
                                  : scalar_kind();
            allow_fn_ = true;
            args += (a ? ", " : "") + typed(kind, depth + 1);
        }
        return "f" + std::to_string(f) + "(" + args + ")";
    }

    // Statements -------------------------------------------------------------------------------

    void statement(int depth, bool in_loop) {
        const uint32_t kind = c_.below(depth >= kStatementDepth ? 10 : 14);
        switch (kind) {
            case 0:
            case 1:
                declare();
                return;
            case 2:
                assign();
                return;
            case 3:
                compound();
                return;
            case 4:
            case 5:
                store();
                return;
            case 6:
            case 7:
                print_statement();
                return;
            case 8:
                if (in_loop && c_.chance(50)) {
                    line("if " + condition() + (c_.chance(50) ? " { break }" : " { continue }"));
                } else if (in_function_ && c_.chance(50)) {
                    line("if " + condition() + " { return " + typed(Kind::Any, 1) + " }");
                } else if (wrong() || c_.chance(3)) {
                    failing_statement();
                } else {
                    line("push(" + store_target(Kind::Arr) + ", " + pure(Kind::Any, 1) + ")");
                }
                return;
            case 9:
                if (callable_ > 0 && loop_depth_ <= kCallLoopDepth) {
                    line(call_of(static_cast<int>(c_.below(callable_)), 0));
                } else {
                    print_statement();
                }
                return;
            case 10:
            case 11:
                if_statement(depth, in_loop);
                return;
            case 12:
                if (loop_depth_ < kLoopNesting) return while_loop(depth);
                return print_statement();
            default:
                if (loop_depth_ < kLoopNesting) return for_loop(depth);
                return print_statement();
        }
    }

    void declare() {
        const bool mut = c_.chance(75);
        const Kind kind = any_kind(true);
        allow_fn_ = kind == Kind::Fn;
        std::string value = typed(kind, 0);
        std::string name = "l" + std::to_string(next_local_++);
        line(std::string(mut ? "let mut " : "let ") + name + " = " + value);
        locals_.push_back({name, mut, kind});
    }

    // A mutable name in reach: a local of the function or block or a global; now and then the
    // late global (before its definition too) or a name never defined.
    Var* mutable_var() {
        std::vector<Var*> names;
        for (Var& v : locals_)
            if (v.mutable_) names.push_back(&v);
        for (Var& g : globals_)
            if (g.mutable_) names.push_back(&g);
        return names[c_.below(names.size())];
    }

    // Assigns a value of the name's kind, or now and then of another kind, which leaves the
    // name of no known kind from here on.
    void assign() {
        if (wrong()) {
            line(std::string(c_.chance(50) ? "late" : "nowhere") + " = " + typed(Kind::Any, 1));
            return;
        }
        Var* v = mutable_var();
        const std::string name = v->name;
        Kind kind = v->kind;
        if (c_.chance(10)) kind = scalar_kind();
        allow_fn_ = kind == Kind::Fn;
        const std::string value = typed(kind, 0);
        if (kind != v->kind) v->kind = Kind::Any;
        line(name + " = " + value);
    }

    void compound() {
        Var* v = mutable_var();
        if (!wrong()) {
            std::vector<Var*> fit;
            for (Var& l : locals_)
                if (l.mutable_ &&
                    (l.kind == Kind::Int || l.kind == Kind::Float || l.kind == Kind::Str))
                    fit.push_back(&l);
            for (Var& g : globals_)
                if (g.mutable_ &&
                    (g.kind == Kind::Int || g.kind == Kind::Float || g.kind == Kind::Str))
                    fit.push_back(&g);
            if (fit.empty()) return print_statement();
            v = fit[c_.below(fit.size())];
        }
        if (v->kind == Kind::Str) {
            line(v->name + " += " + pure(Kind::Any, 1));  // pure is small
            return;
        }
        static const char* const kOps[] = {"+=", "-=", "*=", "%=", "+=", "-="};
        const char* op = kOps[c_.below(std::size(kOps))];
        if (op[0] == '%' && v->kind != Kind::Int && !wrong()) op = "+=";
        const Kind right = v->kind == Kind::Float || c_.chance(20) ? number_kind() : Kind::Int;
        line(v->name + " " + op + " " + (op[0] == '%' ? divisor() : pure(right, 1)));
        if (right != v->kind) v->kind = Kind::Any;
    }

    // A name to store into that holds the kind, declared here when none does.
    std::string store_target(Kind kind) {
        if (wrong() && (!locals_.empty() || !globals_.empty())) return any_name(true, true);
        std::vector<const Var*> fit;
        for (const Var& v : locals_)
            if (v.kind == kind) fit.push_back(&v);
        for (const Var& g : globals_)
            if (g.kind == kind) fit.push_back(&g);
        if (!fit.empty() && c_.chance(85)) return fit[c_.below(fit.size())]->name;
        std::string name = "l" + std::to_string(next_local_++);
        line("let mut " + name + " = " + literal_of(kind));
        locals_.push_back({name, true, kind});
        return name;
    }

    Kind number_kind() { return c_.chance(50) ? Kind::Int : Kind::Float; }

    // The kind a name changes to: never an array or an object, which code already written for
    // the name's old kind would take for a value that holds nothing.
    Kind scalar_kind() {
        static const Kind kScalars[] = {Kind::Int, Kind::Float, Kind::Str, Kind::Bool, Kind::Nil};
        return kScalars[c_.below(std::size(kScalars))];
    }

    // Stores into elements and fields: plain, compound, in range and out, of every kind. A
    // compound store most often follows a plain one that gives the place a number.
    void store() {
        if (c_.chance(50)) {
            // An element takes only += and -= of Ints; *= stops both engines.
            static const char* const kOps[] = {"=", "=", "=", "+=", "-=", "*="};
            const char* op = kOps[c_.below(std::size(kOps) - (wrong() ? 0 : 1))];
            const std::string target = store_target(wrong() ? Kind::Str : Kind::Arr);
            const std::string at = index();
            if (op[0] != '=' && !wrong()) line(target + "[" + at + "] = " + literal_of(Kind::Int));
            const Kind value = op[0] == '=' ? any_kind() : Kind::Int;
            line(target + "[" + at + "] " + op + " " + pure(value, 1));
        } else {
            static const char* const kOps[] = {"=", "=", "=", "+=", "-=", "*=", "/=", "%="};
            const char* op = kOps[c_.below(std::size(kOps))];
            const std::string target = store_target(Kind::Obj);
            const std::string place =
                c_.chance(50) ? "." + field_name() : "[" + field_literal() + "]";
            const Kind old = op[0] == '%' ? Kind::Int : number_kind();  // % takes only Ints
            if (op[0] != '=' && !wrong()) line(target + place + " = " + literal_of(old));
            const Kind value = op[0] == '=' ? any_kind() : number_kind();
            line(target + place + " " + op + " " +
                 (op[0] == '/' || op[0] == '%' ? divisor() : pure(value, 1)));
        }
    }

    void print_statement() {
        const int n = 1 + static_cast<int>(c_.below(3));
        std::string args;
        for (int a = 0; a < n; ++a) {
            allow_fn_ = true;
            args += (a ? ", " : "") + typed(Kind::Any, 0);
        }
        line("print(" + args + ")");
    }

    // An error raised where it stands: a failed assert, an undefined name, a wrong kind, an
    // index past the end.
    void failing_statement() {
        switch (c_.below(4)) {
            case 0:
                line("assert(" + condition() + ", \"assert failed\")");
                return;
            case 1:
                line("print(undefined_name)");
                return;
            case 2:
                line("print(" + typed(Kind::Any, 1) + " + nil)");
                return;
            default:
                line("print([1, 2][" + index() + "])");
                return;
        }
    }

    void if_statement(int depth, bool in_loop) {
        line("if " + condition() + " {");
        block(depth, in_loop);
        if (c_.chance(30)) {
            line("} elif " + condition() + " {");
            block(depth, in_loop);
        }
        if (c_.chance(50)) {
            line("} else {");
            block(depth, in_loop);
        }
        line("}");
    }

    void block(int depth, bool in_loop) {
        ++indent_;
        const size_t scope = locals_.size();
        const int n = 1 + static_cast<int>(c_.below(3));
        for (int s = 0; s < n; ++s) statement(depth + 1, in_loop);
        locals_.resize(scope);
        --indent_;
    }

    std::string guard_start() {
        std::string guard = std::string(kGuardPrefix) + std::to_string(next_local_++);
        line("let mut " + guard + " = 0");
        return guard;
    }

    void guard_check(const std::string& guard) {
        ++indent_;
        line(guard + " += 1");
        line("if " + guard + " > " + std::to_string(kLoopPasses) + " { break }");
        --indent_;
    }

    // A while loop whose condition reads names the body may change.
    void while_loop(int depth) {
        std::string guard = guard_start();
        line("while " + condition() + " {");
        guard_check(guard);
        ++loop_depth_;
        block(depth, true);
        --loop_depth_;
        line("}");
    }

    // A for loop over a range whose end is a name the body may change, or over a container.
    void for_loop(int depth) {
        std::string guard = guard_start();
        std::string var = "i" + std::to_string(next_local_++);
        Kind item = Kind::Int;
        if (c_.chance(50)) {
            std::string end;
            if (c_.chance(60)) {
                end = "l" + std::to_string(next_local_++);
                line("let mut " + end + " = " + std::to_string(c_.below(4)));
                locals_.push_back({end, true, Kind::Int});
            } else {
                end = typed(Kind::Int, 2);
            }
            line("for " + var + " in " + std::to_string(c_.below(2)) + ".." + end + " {");
        } else {
            const Kind over = c_.chance(60) ? Kind::Arr : c_.chance(50) ? Kind::Obj : Kind::Str;
            item = over == Kind::Arr ? Kind::Any : Kind::Str;
            line("for " + var + " in " + name_of(over) + " {");
        }
        guard_check(guard);
        locals_.push_back({var, false, item});
        ++loop_depth_;
        block(depth, true);
        --loop_depth_;
        locals_.pop_back();
        line("}");
    }

    std::string condition() {
        const bool saved = in_condition_;
        in_condition_ = true;
        std::string text = condition_text();
        in_condition_ = saved;
        return text;
    }

    std::string condition_text() {
        switch (c_.below(6)) {
            case 0:
                return "not " + typed(Kind::Any, 2);
            case 1:
                return typed(Kind::Bool, 2) + (c_.chance(50) ? " and " : " or ") +
                       typed(Kind::Any, 2);
            case 2:
                return typed(Kind::Any, 2);
            default:
                return typed(Kind::Bool, 1);
        }
    }

    // Expressions ------------------------------------------------------------------------------

    // An expression with no call of a script function, for a store or a compound assignment:
    // the engines evaluate their parts in different orders. It is small, too.
    std::string pure(Kind kind, int depth) {
        const bool saved = pure_;
        pure_ = true;
        std::string e = small(kind, depth);
        pure_ = saved;
        return e;
    }

    // An expression that names no string, array or object: what is joined to a value, put into
    // a container or stored into one, so that no value doubles on every pass of a loop or comes
    // to hold itself.
    std::string small(Kind kind, int depth) {
        const bool saved = small_;
        small_ = true;
        std::string e = typed(kind, depth);
        small_ = saved;
        return e;
    }

    static bool grows(Kind kind) {
        return kind == Kind::Str || kind == Kind::Arr || kind == Kind::Obj || kind == Kind::Any;
    }

    // An expression that gives a value of the kind, or now and then of any kind.
    std::string typed(Kind kind, int depth) {
        const bool fn = allow_fn_;
        allow_fn_ = false;
        const bool no_global = no_global_;
        no_global_ = false;
        if (no_global) return local_or_literal(kind == Kind::Any ? any_kind() : kind, depth);
        if (wrong()) return any_atom(fn);
        if (kind == Kind::Any) {
            if (!pure_ && callable_ > 0 && loop_depth_ <= kCallLoopDepth &&
                depth < kExpressionDepth && c_.chance(12))
                return call_of(static_cast<int>(c_.below(callable_)), depth);
            if (c_.chance(30)) return read_of(depth);
            kind = any_kind(fn);
        }
        if (depth >= kExpressionDepth || c_.chance(40)) return atom_of(kind);
        switch (kind) {
            case Kind::Int:
                return int_expr(depth);
            case Kind::Float:
                return float_expr(depth);
            case Kind::Str:
                return str_expr(depth);
            case Kind::Bool:
                return bool_expr(depth);
            case Kind::Arr:
                if (c_.chance(50))
                    return "[" + small(Kind::Any, depth + 1) + ", " + small(Kind::Any, depth + 1) +
                           "]";
                return "(" + typed(Kind::Arr, depth + 1) + " + " + small(Kind::Arr, depth + 1) +
                       ")";
            case Kind::Obj:
                return "{a: " + small(Kind::Any, depth + 1) +
                       ", w: " + small(Kind::Any, depth + 1) + "}";
            default:
                return atom_of(kind);
        }
    }

    std::string int_expr(int depth) {
        switch (c_.below(7)) {
            case 0:
            case 1: {
                static const char* const kOps[] = {"+", "-", "*", "+", "-"};
                return "(" + typed(Kind::Int, depth + 1) + " " + kOps[c_.below(5)] + " " +
                       typed(Kind::Int, depth + 1) + ")";
            }
            case 2:
                return "(" + typed(Kind::Int, depth + 1) + " % " + divisor() + ")";
            case 3:
                return "(-" + typed(Kind::Int, depth + 1) + ")";
            case 4:
                return "len(" + typed(c_.chance(50) ? Kind::Arr : Kind::Str, depth + 1) + ")";
            case 5:
                if (!pure_ && loop_depth_ <= kCallLoopDepth)
                    return "rec(" + std::to_string(c_.below(4)) + ")";
                return "(" + typed(Kind::Int, depth + 1) + " ** " + std::to_string(c_.below(4)) +
                       ")";
            default:
                return "len(" + typed(Kind::Obj, depth + 1) + ")";
        }
    }

    // The right side of a division: rarely a zero, so that most programs get past it.
    std::string divisor() {
        static const char* const kDivisors[] = {"2", "3", "-1", "7", "(-9223372036854775807 - 1)"};
        if (wrong() || c_.chance(5)) return typed(Kind::Int, kExpressionDepth);
        return kDivisors[c_.below(std::size(kDivisors))];
    }

    bool wrong() { return wrong_kind_ != 0 && c_.per_mille(wrong_kind_); }

    std::string float_expr(int depth) {
        static const char* const kOps[] = {"+", "-", "*", "/", "**"};
        const char* op = kOps[c_.below(5)];
        if (c_.chance(20)) return "(-" + typed(Kind::Float, depth + 1) + ")";
        const std::string right = op[0] == '/' ? divisor() : typed(Kind::Float, depth + 1);
        return "(" + typed(number_kind(), depth + 1) + " " + op + " " + right + ")";
    }

    std::string str_expr(int depth) {
        switch (c_.below(5)) {
            case 0:
            case 1:
                return "(" + typed(Kind::Str, depth + 1) + " + " + small(Kind::Any, depth + 1) +
                       ")";
            case 2:
                return "str(" + small(Kind::Any, depth + 1) + ")";
            case 3:
                return "typeof(" + typed(Kind::Any, depth + 1) + ")";
            default:
                return typed(Kind::Str, depth + 1) + "[" + index() + "]";
        }
    }

    std::string bool_expr(int depth) {
        static const char* const kOrder[] = {"<", "<=", ">", ">="};
        switch (c_.below(6)) {
            case 0:
            case 1: {
                allow_fn_ = true;
                std::string left = operand(Kind::Any, depth + 1);
                allow_fn_ = true;
                return "(" + left + (c_.chance(50) ? " == " : " != ") +
                       operand(Kind::Any, depth + 1) + ")";
            }
            case 2: {
                if (c_.chance(10)) {  // 2^53 + 1 against 2^53 as a Float, either way round
                    static const char* const kAll[] = {"<", "<=", ">", ">=", "==", "!="};
                    std::string a = "9007199254740993", b = "9007199254740992.0";
                    if (c_.chance(50)) std::swap(a, b);
                    return "(" + a + " " + kAll[c_.below(6)] + " " + b + ")";
                }
                const Kind k = c_.chance(80) ? number_kind() : Kind::Str;
                const Kind other = k == Kind::Str ? Kind::Str : number_kind();
                std::string left = operand(k, depth + 1);
                return "(" + left + " " + kOrder[c_.below(4)] + " " + operand(other, depth + 1) +
                       ")";
            }
            case 3:
                return "(not " + typed(Kind::Any, depth + 1) + ")";
            case 4:
                return "(" + typed(Kind::Any, depth + 1) + (c_.chance(50) ? " and " : " or ") +
                       typed(Kind::Any, depth + 1) + ")";
            default:
                return "has(" + typed(Kind::Obj, depth + 1) + ", " + field_literal() + ")";
        }
    }

    // An operand of a comparison: in a condition, with its exclusion on, no global stands there
    // by its name.
    std::string operand(Kind kind, int depth) {
        no_global_ = in_condition_ && exclusions_.global_in_fused_branch;
        std::string e = typed(kind, depth);
        no_global_ = false;
        return e;
    }

    // A read of an element or a field, whose kind the generator does not know.
    std::string read_of(int depth) {
        switch (c_.below(4)) {
            case 0:
                return name_of(Kind::Arr) + "[" + index() + "]";
            case 1:
                return name_of(Kind::Obj) + "." + field_name();
            case 2:
                return name_of(Kind::Obj) + "[" + field_literal() + "]";
            default:
                return typed(Kind::Arr, depth + 1) + "[" + index() + "]";
        }
    }

    // A name that holds a value of the kind: a parameter, a local or a global; failing one, a
    // literal of the kind. Now and then any name, the late global or one never defined.
    std::string name_of(Kind kind, bool literal_allowed = true) {
        if (small_ && grows(kind) && literal_allowed) return literal_of(kind);
        if (wrong()) {
            if (c_.chance(10) && !small_) return "late";
            if (c_.chance(5)) return "nowhere";
            return any_name(kind == Kind::Fn);
        }
        std::vector<const Var*> fit;
        for (const Var& v : locals_)
            if (v.kind == kind) fit.push_back(&v);
        for (const Var& g : globals_)
            if (g.kind == kind) fit.push_back(&g);
        if (fit.empty() || c_.chance(10))
            return literal_allowed ? literal_of(kind) : any_name(kind == Kind::Fn);
        return fit[c_.below(fit.size())]->name;
    }

    // Any name; one that may hold a function only where `fn` says so, and one that holds an
    // array or an object (or of no known kind) only where `containers` says so. Such a value
    // taken where another kind is expected would reach places the generator keeps free of
    // names of containers, where it could come to hold itself (a cycle, which the engines'
    // counted references never free).
    std::string any_name(bool fn = false, bool containers = false) {
        std::vector<const Var*> fit;
        auto fits = [&](const Var& v) {
            const bool container =
                v.kind == Kind::Arr || v.kind == Kind::Obj || v.kind == Kind::Any;
            return (fn || v.kind != Kind::Fn) && (containers || !container) &&
                   !(small_ && grows(v.kind));
        };
        for (const Var& v : locals_)
            if (fits(v)) fit.push_back(&v);
        const size_t local_count = fit.size();
        for (const Var& g : globals_)
            if (fits(g)) fit.push_back(&g);
        if (fit.empty()) return literal_of(any_kind(fn));
        if (local_count > 0 && c_.chance(60)) return fit[c_.below(local_count)]->name;
        return fit[c_.below(fit.size())]->name;
    }

    std::string atom_of(Kind kind) {
        if (c_.chance(50)) {
            std::string name = name_of(kind);
            if (!name.empty()) return name;
        }
        return literal_of(kind);
    }

    // A local of the kind or an expression that is no bare name.
    std::string local_or_literal(Kind kind, int depth) {
        std::vector<const Var*> fit;
        for (const Var& v : locals_)
            if (v.kind == kind && in_function_) fit.push_back(&v);  // the top level's are globals
        if (!fit.empty() && c_.chance(50)) return fit[c_.below(fit.size())]->name;
        if (c_.chance(50)) return read_of(depth);
        std::string literal = literal_of(kind == Kind::Fn ? Kind::Nil : kind);
        return literal == "big()" ? "{}" : literal;
    }

    std::string any_atom(bool fn) {
        if (c_.chance(40)) return any_name(fn);
        if ((late_defined_ || in_function_) && !small_ && c_.chance(5)) return "late";
        return literal_of(any_kind(fn));
    }

    std::string literal_of(Kind kind) {
        static const char* const kInts[] = {"0",
                                            "1",
                                            "-1",
                                            "7",
                                            "2",
                                            "3",
                                            "9223372036854775807",
                                            "(-9223372036854775807 - 1)",
                                            "9223372036854775806",
                                            "9007199254740993",
                                            "4611686018427387904",
                                            "-5"};
        static const char* const kFloats[] = {
            "0.5", "-0.0", "2.5", "1e300", "float(\"nan\")", "9007199254740992.0", "0.0", "-1.5"};
        static const char* const kStrs[] = {"\"ab\"", "\"k3\"", "\"xyz\"", "\"\""};
        static const char* const kArrs[] = {"[1, 2.5, \"x\"]", "[nil, [0]]",         "[3, 4]",
                                            "[{a: 1}, 2]",     "[0, 1, 2, 3, 4, 5]", "[]"};
        static const char* const kObjs[] = {"{}",
                                            "{a: 1, b: \"s\"}",
                                            "{w: nil, d: 2}",
                                            "{a: [1], k3: 3, zz: {w: 1}}",
                                            "{w: {d: 1}}",
                                            "big()"};
        static const char* const kFns[] = {"(fn (x) => x)", "(fn (x) => x + g0)", "f0", "rec",
                                           "(fn () => nil)"};
        switch (kind) {
            case Kind::Int:
                return kInts[c_.below(std::size(kInts))];
            case Kind::Float: {
                const std::string f = kFloats[c_.below(std::size(kFloats))];
                // The native back end takes no call of float; its NaN comes of arithmetic.
                return native_ && f[0] == 'f' ? "(1e300 * 1e300 - 1e300 * 1e300)" : f;
            }
            case Kind::Str:
                return kStrs[c_.below(std::size(kStrs) - (wrong() ? 0 : 1))];
            case Kind::Bool:
                return c_.chance(50) ? "true" : "false";
            case Kind::Nil:
                return "nil";
            case Kind::Arr:
                return kArrs[c_.below(std::size(kArrs) - (wrong() ? 0 : 1))];
            case Kind::Obj:  // the large object now and then: it costs 70 entries each time
                return kObjs[c_.below(std::size(kObjs) - (c_.chance(25) ? 0 : 1))];
            case Kind::Fn: {
                std::string f = kFns[c_.below(std::size(kFns))];
                return f == "f0" && callable_ == 0 && !in_function_ ? "rec" : f;
            }
            default:
                return literal_of(any_kind());
        }
    }

    // Indices in range, out of range, negative, at the Int edges, and of other kinds.
    std::string index() {
        static const char* const kIndices[] = {"0",
                                               "-1",
                                               "1",
                                               "0",
                                               "-1",
                                               "1",
                                               "-2",
                                               "2",
                                               "5",
                                               "-3",
                                               "\"a\"",
                                               "\"k3\"",
                                               "1.5",
                                               "nil",
                                               "true",
                                               "9223372036854775807",
                                               "(-9223372036854775807 - 1)"};
        if (c_.chance(5)) return name_of(Kind::Int);
        if (wrong()) return kIndices[c_.below(std::size(kIndices))];
        return kIndices[c_.below(c_.chance(90) ? 3 : 9)];
    }

    std::string field_name() {
        static const char* const kFields[] = {"a", "b", "w", "d", "k3", "k65", "zz"};
        return kFields[c_.below(std::size(kFields))];
    }

    std::string field_literal() { return "\"" + field_name() + "\""; }

    void line(const std::string& text) {
        out_.append(static_cast<size_t>(indent_) * 4, ' ');
        out_ += text;
        out_ += '\n';
    }

    Choices& c_;
    Exclusions exclusions_;
    std::string out_;
    int indent_ = 0;
    int next_local_ = 0;
    int callable_ = 0;  // functions defined before the code being generated
    bool in_function_ = false;
    bool late_defined_ = false;
    bool pure_ = false;
    bool allow_fn_ = false;   // the next expression may be a function
    bool no_global_ = false;  // the next expression is no global's bare name
    bool in_condition_ = false;
    bool native_ = false;  // generating a native program
    std::vector<int> native_arity_;
    bool small_ = false;       // names of strings, arrays and objects are left out
    int loop_depth_ = 0;       // loops around the code being generated
    uint32_t wrong_kind_ = 0;  // per mille, for this program
    std::vector<Signature> signatures_;
    std::vector<Var> globals_;
    std::vector<Var> locals_;
};

}  // namespace quorvel::engine_programs
