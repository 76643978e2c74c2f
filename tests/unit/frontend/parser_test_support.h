// Shared helpers of the parser and printer tests: parse a text with a fresh engine, and render a
// tree as a compact one-line form so that tables of cases stay readable:
// (+ 1 2), (call f a), (index a 'k'), (slice a s _ t), [1 2], #{k: v}, (= x v), (.. a _),
// (fn (a b) body), (let mut x: T = v), {s1; s2} for blocks, statements joined by "; ".
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/diagnostic.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"

namespace quorvel::parser_test {

// The result of parse(). It owns the tree and its own copy of the diagnostics, so it stays usable
// after the engine and source manager, which are locals of parse(), are gone.
struct Parsed {
    std::unique_ptr<Program> program;
    std::vector<Diagnostic> diagnostics;
    uint64_t errors = 0;
};

// The parser's own tree and errors, without the placement rules that the front end's one road
// (lex_and_parse) adds after it, so that a lone return can stand for a statement form.
inline Parsed parse(const std::string& text, const std::string& file = "test.qv") {
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    // The text is registered under the same name the lexer gets, so positions in diagnostics can
    // be matched to this source.
    sources.add_file(file, text);
    Parsed out;
    // Lexer and parser report to the same engine, and the parser runs whatever the lexer reported,
    // so errors can count faults from both stages.
    out.program = Parser(Lexer(text, file, engine, false).tokenize(), engine).parse_program();
    out.diagnostics = engine.diagnostics;
    out.errors = engine.error_count;
    return out;
}

// Visit methods return nothing, so each one appends its piece to text_ and reaches its children
// through node() or form(). The output order is therefore the order of the calls, and moving a
// call moves text in the result.
class Compact : public ASTVisitor {
public:
    std::string of(const Program& program) {
        // Clearing first lets one Compact render several programs without the earlier text leaking
        // into the next result.
        text_.clear();
        for (size_t i = 0; i < program.statements.size(); ++i) {
            if (i > 0) text_ += "; ";
            program.statements[i]->accept(*this);
        }
        return text_;
    }

    void visit_literal(const LiteralExpr& n) override {
        char buffer[64];
        switch (n.kind) {
            case LiteralExpr::Kind::Int: text_ += std::to_string(n.int_value); break;
            case LiteralExpr::Kind::Float:
                // %g keeps six significant digits and drops trailing zeros: 1.0 becomes "1" and
                // 0.1234567 becomes "0.123457". The 'f' added below keeps the float "1f" distinct
                // from the integer "1", while floats that differ only beyond the sixth digit
                // render alike.
                std::snprintf(buffer, sizeof buffer, "%g", n.float_value);
                text_ += buffer;
                text_ += 'f';
                break;
            // The value goes in without escaping, so a newline inside the string appears raw in
            // the compact form.
            case LiteralExpr::Kind::String: text_ += "'" + n.string_value + "'"; break;
            case LiteralExpr::Kind::Bool: text_ += n.bool_value ? "true" : "false"; break;
            case LiteralExpr::Kind::Nil: text_ += "nil"; break;
        }
    }
    void visit_identifier(const IdentifierExpr& n) override { text_ += n.name; }
    // Unary and binary operators share form(), and only the number of operands tells them apart,
    // as in (- a) against (- a b).
    void visit_unary(const UnaryExpr& n) override { form(op(n.op), {n.operand.get()}); }
    void visit_binary(const BinaryExpr& n) override {
        form(op(n.op), {n.left.get(), n.right.get()});
    }
    void visit_call(const CallExpr& n) override {
        text_ += "(call ";
        node(n.callee.get());
        // The comma operator puts both steps into one loop body and runs them left to right, so
        // the space lands before the argument. A call without arguments gives (call f).
        for (const auto& a : n.arguments) text_ += " ", node(a.get());
        text_ += ")";
    }
    void visit_index(const IndexExpr& n) override {
        form("index", {n.target.get(), n.index.get()});
    }
    void visit_slice(const SliceExpr& n) override {
        // All four positions are written even when a bound is absent, so a slice with only an end
        // reads (slice a _ e _) and cannot be mistaken for one with only a start.
        form("slice", {n.target.get(), n.start.get(), n.end.get(), n.step.get()});
    }
    void visit_array(const ArrayExpr& n) override {
        text_ += "[";
        for (size_t i = 0; i < n.elements.size(); ++i) {
            if (i > 0) text_ += " ";
            node(n.elements[i].get());
        }
        text_ += "]";
    }
    void visit_object(const ObjectExpr& n) override {
        text_ += "#{";
        for (size_t i = 0; i < n.entries.size(); ++i) {
            if (i > 0) text_ += ", ";
            text_ += n.entries[i].first + ": ";
            node(n.entries[i].second.get());
        }
        text_ += "}";
    }
    void visit_pipe(const PipeExpr& n) override {
        form("|>", {n.input.get(), n.transform.get()});
    }
    void visit_assign(const AssignExpr& n) override {
        text_ += "(" + op(n.op) + " ";
        // A non-null target takes precedence and is rendered as a tree; name is used only when
        // there is none.
        if (n.target)
            node(n.target.get());
        else
            text_ += n.name;
        text_ += " ";
        node(n.value.get());
        text_ += ")";
    }
    void visit_range(const RangeExpr& n) override {
        form(n.inclusive ? "..=" : "..", {n.start.get(), n.end.get()});
    }
    void visit_lambda(const LambdaExpr& n) override {
        text_ += "(fn (" + join(n.params) + ") ";
        // These checks matter because node() writes "_" for null: without them the unused kind of
        // body would leave a stray "_" in the text.
        if (n.body_expr) node(n.body_expr.get());
        if (n.body_block) node(n.body_block.get());
        text_ += ")";
    }
    void visit_expr_stmt(const ExprStmt& n) override { node(n.expression.get()); }
    void visit_let_stmt(const LetStmt& n) override {
        text_ += std::string("(let ") + (n.is_mutable ? "mut " : "") + n.name;
        if (!n.type_annotation.empty()) text_ += ": " + n.type_annotation;
        // A declaration without an initializer ends after its name and type, as in (let x: T),
        // rather than showing "_".
        if (n.initializer) text_ += " = ", node(n.initializer.get());
        text_ += ")";
    }
    void visit_block_stmt(const BlockStmt& n) override {
        text_ += "{";
        for (size_t i = 0; i < n.statements.size(); ++i) {
            if (i > 0) text_ += "; ";
            node(n.statements[i].get());
        }
        text_ += "}";
    }
    void visit_if_stmt(const IfStmt& n) override {
        text_ += "(if ";
        node(n.condition.get());
        text_ += " ";
        node(n.then_branch.get());
        if (n.else_branch) text_ += " ", node(n.else_branch.get());
        text_ += ")";
    }
    void visit_while_stmt(const WhileStmt& n) override {
        text_ += "(while ";
        node(n.condition.get());
        text_ += " ";
        node(n.body.get());
        text_ += ")";
    }
    void visit_for_in_stmt(const ForInStmt& n) override {
        text_ += "(for " + n.variable + " ";
        node(n.iterable.get());
        text_ += " ";
        node(n.body.get());
        text_ += ")";
    }
    void visit_return_stmt(const ReturnStmt& n) override {
        text_ += "(return";
        if (n.value) text_ += " ", node(n.value.get());
        text_ += ")";
    }
    void visit_break_stmt(const BreakStmt&) override { text_ += "(break)"; }
    void visit_continue_stmt(const ContinueStmt&) override { text_ += "(continue)"; }
    void visit_fn_decl_stmt(const FnDeclStmt& n) override {
        text_ += "(fn " + n.name + " (";
        // Parameters are separated by commas here, unlike the spaces in a lambda, because a type
        // may follow each name: (fn f (a: T, b) ...).
        for (size_t i = 0; i < n.params.size(); ++i) {
            if (i > 0) text_ += ", ";
            text_ += n.params[i].name;
            if (!n.params[i].type_annotation.empty()) text_ += ": " + n.params[i].type_annotation;
        }
        text_ += ")";
        if (!n.return_type.empty()) text_ += " -> " + n.return_type;
        text_ += " ";
        if (n.body) node(n.body.get());
        // The "=> " mark separates an expression body from a block body, so tests can tell which
        // form the parser built.
        if (n.expr_body) text_ += "=> ", node(n.expr_body.get());
        text_ += ")";
    }
    void visit_import_stmt(const ImportStmt& n) override {
        if (!n.is_from) {
            text_ += "(import " + n.module;
            if (!n.alias.empty()) text_ += " as " + n.alias;
        } else {
            text_ += "(from " + n.module;
            // Each item is written with its alias unconditionally, whereas the module form above
            // shows an alias only when it is set.
            for (const auto& item : n.items) text_ += " " + item.name + " as " + item.alias;
        }
        text_ += ")";
    }
    void visit_export_stmt(const ExportStmt& n) override {
        text_ += "(export ";
        node(n.declaration.get());
        text_ += ")";
    }

private:
    static std::string op(TokenType type) { return std::string(token_type_to_string(type)); }
    static std::string join(const std::vector<std::string>& names) {
        std::string out;
        for (size_t i = 0; i < names.size(); ++i) out += (i > 0 ? " " : "") + names[i];
        return out;
    }
    // A template, so that expression and statement pointers both work without a cast. Null becomes
    // "_", which keeps an absent child visible in its place.
    template <typename Node>
    void node(const Node* n) {
        if (n)
            n->accept(*this);
        else
            text_ += "_";
    }
    // Writes the shared shape of a head followed by its parts, each after one space. Null parts
    // are allowed, since node() handles them.
    void form(const std::string& head, std::initializer_list<const Expr*> parts) {
        text_ += "(" + head;
        for (const Expr* part : parts) text_ += " ", node(part);
        text_ += ")";
    }

    std::string text_;
};

// The compact form of a text's program; fails the test when the text recorded any error.
inline std::string compact(const std::string& text) {
    Parsed parsed = parse(text);
    // EXPECT is used because gtest's fatal ASSERT macros need a function returning void. A failure
    // is recorded and the code carries on, and the check for an empty list keeps the message from
    // indexing nothing.
    EXPECT_EQ(parsed.errors, 0u) << "text: " << text << "\nfirst error: "
                                 << (parsed.diagnostics.empty() ? ""
                                                                : parsed.diagnostics[0].message);
    // This runs even after recorded errors, so it relies on the parser handing back a non-null
    // program in that case too.
    return Compact().of(*parsed.program);
}

}  // namespace quorvel::parser_test
