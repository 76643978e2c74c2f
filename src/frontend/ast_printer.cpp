// The tree printer's visits, in visitor order, over a few line-building helpers.
#include "frontend/ast_printer.h"

#include <cstdio>

namespace quorvel {

// The visits append to the shared `output_` and indent by the shared `indent_level_`, so a print
// clears both first and a visit must not start another print on the same printer. The result is a
// copy of the buffer, which keeps its text until the next print.
std::string ASTPrinter::print(const Program& program) {
    output_.clear();
    indent_level_ = 0;
    output_ += "Program:\n";
    // Program is no node and has no visit, so its line is written by hand and the level is set to
    // 1 here: a top-level statement starts with two blanks.
    indent_level_ = 1;
    for (const StmtPtr& statement : program.statements) statement->accept(*this);
    indent_level_ = 0;
    return output_;
}

std::string ASTPrinter::print(const Stmt& statement) {
    output_.clear();
    indent_level_ = 0;
    statement.accept(*this);
    return output_;
}

std::string ASTPrinter::print(const Expr& expression) {
    output_.clear();
    indent_level_ = 0;
    expression.accept(*this);
    return output_;
}

// --- helpers ---

void ASTPrinter::indent() {
    // The test keeps a level of zero or less out of the cast, where a negative one would become a
    // huge unsigned length. Level 3 gives six blanks.
    if (indent_level_ > 0) output_.append(2 * static_cast<size_t>(indent_level_), ' ');
}

// Between this call and `end_line` a visit may append pieces straight to `output_`; visiting a
// child in between would put the child's text into the unfinished line.
void ASTPrinter::begin_line(std::string_view text) {
    indent();
    output_ += text;
}

void ASTPrinter::end_line(std::string_view text) {
    output_ += text;
    output_ += '\n';
}

void ASTPrinter::append_count(uint64_t count) { output_ += std::to_string(count); }

// `Node` is deduced as Expr, Stmt or BlockStmt, and the virtual `accept` picks the visit. The
// template can be defined here rather than in the header because it is private and its callers are
// in this file.
template <typename Node>
void ASTPrinter::child(const Node* node) {
    // Lets callers pass optional parts unchecked, such as the value of a bare return, a missing
    // initializer or the end of an open range.
    if (!node) return;
    ++indent_level_;
    node->accept(*this);
    --indent_level_;
}

// The caller stays at its own level, as both steps in are made and undone here. For a while
// statement at level 1, "Condition:" gets four blanks and the condition itself six. The label line
// is written even when the part is null.
template <typename Node>
void ASTPrinter::labelled(std::string_view label, const Node* node) {
    ++indent_level_;
    begin_line(label);
    end_line();
    child(node);
    --indent_level_;
}

// --- expressions ---

void ASTPrinter::visit_literal(const LiteralExpr& node) {
    begin_line("Literal(");
    switch (node.kind) {
        case LiteralExpr::Kind::Int:
            output_ += "Int: ";
            output_ += std::to_string(node.int_value);
            break;
        case LiteralExpr::Kind::Float: {
            // "%f" of the largest double has 309 integer digits.
            char buffer[400];
            // "%f" writes six decimals, so 0.1 prints as 0.100000 and 1e-9 as 0.000000. The
            // longest text, with sign, 309 digits, point, six decimals and the closing zero byte,
            // takes 318 bytes and fits.
            std::snprintf(buffer, sizeof buffer, "%f", node.float_value);
            output_ += "Float: ";
            output_ += buffer;
            break;
        }
        case LiteralExpr::Kind::String:
            output_ += "String: \"";
            output_ += node.string_value;
            output_ += '"';
            break;
        case LiteralExpr::Kind::Bool:
            output_ += node.bool_value ? "Bool: true" : "Bool: false";
            break;
        case LiteralExpr::Kind::Nil:
            output_ += "Nil";
            break;
    }
    end_line(")");
}

void ASTPrinter::visit_identifier(const IdentifierExpr& node) {
    begin_line("Identifier(");
    output_ += node.name;
    end_line(")");
}

void ASTPrinter::visit_unary(const UnaryExpr& node) {
    begin_line("UnaryExpr(op: ");
    output_ += token_type_to_string(node.op);
    end_line(")");
    child(node.operand.get());
}

void ASTPrinter::visit_binary(const BinaryExpr& node) {
    begin_line("BinaryExpr(op: ");
    output_ += token_type_to_string(node.op);
    end_line(")");
    // The operands carry no labels; their order, left before right, is what tells them apart.
    child(node.left.get());
    child(node.right.get());
}

void ASTPrinter::visit_call(const CallExpr& node) {
    begin_line("CallExpr:");
    end_line();
    labelled("Callee:", node.callee.get());
    // Raised by hand because the heading holds a count, which `labelled` cannot take. For a call
    // at level 0, "Callee:" and "Arguments (2):" both get two blanks, and the callee and the
    // arguments four.
    ++indent_level_;
    begin_line("Arguments (");
    append_count(node.arguments.size());
    end_line("):");
    for (const ExprPtr& argument : node.arguments) child(argument.get());
    --indent_level_;
}

void ASTPrinter::visit_index(const IndexExpr& node) {
    begin_line("IndexExpr:");
    end_line();
    labelled("Target:", node.target.get());
    // `member` is not printed, so `a.b` and `a["b"]` give the same outline.
    labelled("Index:", node.index.get());
}

void ASTPrinter::visit_slice(const SliceExpr& node) {
    begin_line("SliceExpr:");
    end_line();
    labelled("Target:", node.target.get());
    // Tested here because `labelled` would write the label of an omitted part too. A slice with
    // just a start prints "Target:" and "Start:".
    if (node.start) labelled("Start:", node.start.get());
    if (node.end) labelled("End:", node.end.get());
    if (node.step) labelled("Step:", node.step.get());
}

void ASTPrinter::visit_array(const ArrayExpr& node) {
    begin_line("ArrayExpr (");
    append_count(node.elements.size());
    end_line(" elements):");
    for (const ExprPtr& element : node.elements) child(element.get());
}

void ASTPrinter::visit_object(const ObjectExpr& node) {
    begin_line("ObjectExpr:");
    end_line();
    ++indent_level_;
    // A key line is one level in and its value two. A repeated key prints again, in source order.
    for (const auto& [key, value] : node.entries) {
        begin_line("Key: \"");
        output_ += key;
        end_line("\"");
        child(value.get());
    }
    --indent_level_;
}

void ASTPrinter::visit_pipe(const PipeExpr& node) {
    begin_line("PipeExpr (|>):");
    end_line();
    labelled("Input:", node.input.get());
    labelled("Transform:", node.transform.get());
}

void ASTPrinter::visit_assign(const AssignExpr& node) {
    // A set `target` marks an element or member store, whose target is printed as a child before
    // the value; otherwise the variable's name goes into the line itself.
    if (node.target) {
        begin_line("AssignIndexExpr(op: ");
        output_ += token_type_to_string(node.op);
        end_line("):");
        child(node.target.get());
    } else {
        begin_line("AssignExpr(var: ");
        output_ += node.name;
        output_ += ", op: ";
        output_ += token_type_to_string(node.op);
        end_line("):");
    }
    child(node.value.get());
}

void ASTPrinter::visit_range(const RangeExpr& node) {
    begin_line(node.inclusive ? "RangeExpr(inclusive: true):" : "RangeExpr(inclusive: false):");
    end_line();
    child(node.start.get());
    // Prints nothing for an open range, which thus shows a single child.
    child(node.end.get());
}

void ASTPrinter::visit_lambda(const LambdaExpr& node) {
    begin_line("LambdaExpr (params: ");
    for (size_t i = 0; i < node.params.size(); ++i) {
        if (i > 0) output_ += ", ";
        output_ += node.params[i];
    }
    end_line("):");
    // With one of the two bodies set, the other pointer is null, so this test picks the form.
    if (node.body_expr)
        child(node.body_expr.get());
    else
        child(node.body_block.get());
}

// --- statements ---

void ASTPrinter::visit_expr_stmt(const ExprStmt& node) {
    begin_line("ExprStmt:");
    end_line();
    child(node.expression.get());
}

void ASTPrinter::visit_let_stmt(const LetStmt& node) {
    begin_line("LetStmt (name: ");
    output_ += node.name;
    // A mutable x annotated Int gives "LetStmt (name: x, mut, type: Int):".
    if (node.is_mutable) output_ += ", mut";
    if (!node.type_annotation.empty()) {
        output_ += ", type: ";
        output_ += node.type_annotation;
    }
    end_line("):");
    child(node.initializer.get());
}

void ASTPrinter::visit_block_stmt(const BlockStmt& node) {
    begin_line("BlockStmt (");
    append_count(node.statements.size());
    end_line(" statements):");
    for (const StmtPtr& statement : node.statements) child(statement.get());
}

void ASTPrinter::visit_if_stmt(const IfStmt& node) {
    begin_line("IfStmt:");
    end_line();
    labelled("Condition:", node.condition.get());
    labelled("Then:", node.then_branch.get());
    // An "elif" is a nested IfStmt, so each further one sits two levels deeper: below an if at
    // level 0, "Else:" gets two blanks and the nested "IfStmt:" four.
    if (node.else_branch) labelled("Else:", node.else_branch.get());
}

void ASTPrinter::visit_while_stmt(const WhileStmt& node) {
    begin_line("WhileStmt:");
    end_line();
    labelled("Condition:", node.condition.get());
    labelled("Body:", node.body.get());
}

void ASTPrinter::visit_for_in_stmt(const ForInStmt& node) {
    begin_line("ForInStmt (var: ");
    output_ += node.variable;
    end_line("):");
    labelled("Iterable:", node.iterable.get());
    labelled("Body:", node.body.get());
}

void ASTPrinter::visit_return_stmt(const ReturnStmt& node) {
    begin_line("ReturnStmt:");
    end_line();
    child(node.value.get());
}

void ASTPrinter::visit_break_stmt(const BreakStmt&) {
    begin_line("BreakStmt");
    end_line();
}

void ASTPrinter::visit_continue_stmt(const ContinueStmt&) {
    begin_line("ContinueStmt");
    end_line();
}

// Builds the signature in one line, leaving out absent types: "FnDeclStmt (name: add(a: Int, b) ->
// Int):". The body follows one level in, as a block or a single expression.
void ASTPrinter::visit_fn_decl_stmt(const FnDeclStmt& node) {
    begin_line("FnDeclStmt (name: ");
    output_ += node.name;
    output_ += '(';
    for (size_t i = 0; i < node.params.size(); ++i) {
        if (i > 0) output_ += ", ";
        output_ += node.params[i].name;
        if (!node.params[i].type_annotation.empty()) {
            output_ += ": ";
            output_ += node.params[i].type_annotation;
        }
    }
    output_ += ')';
    if (!node.return_type.empty()) {
        output_ += " -> ";
        output_ += node.return_type;
    }
    end_line("):");
    if (node.body)
        child(node.body.get());
    else
        child(node.expr_body.get());
}

void ASTPrinter::visit_import_stmt(const ImportStmt& node) {
    begin_line(node.is_from ? "ImportStmt (from " : "ImportStmt (import ");
    output_ += node.module;
    if (node.is_from) {
        output_ += " import ";
        for (size_t i = 0; i < node.items.size(); ++i) {
            if (i > 0) output_ += ", ";
            output_ += node.items[i].name;
            // An item written without "as" has its own name as alias, so `from m import x as y, z`
            // prints "ImportStmt (from m import x as y, z as z)".
            if (!node.items[i].alias.empty()) {
                output_ += " as ";
                output_ += node.items[i].alias;
            }
        }
    } else if (!node.alias.empty()) {
        output_ += " as ";
        output_ += node.alias;
    }
    end_line(")");
}

void ASTPrinter::visit_export_stmt(const ExportStmt& node) {
    begin_line("ExportStmt:");
    end_line();
    child(node.declaration.get());
}

}  // namespace quorvel
