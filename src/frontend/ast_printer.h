// ASTPrinter: the indented outline of a syntax tree that the parse command prints, one line
// per node or labelled part, two blanks per nesting level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/ast.h"

namespace quorvel {

class ASTPrinter : public ASTVisitor {
public:
    // "Program:" and the top-level statements one level in.
    std::string print(const Program& program);
    // One node at level 0, without the "Program:" line.
    std::string print(const Stmt& statement);
    std::string print(const Expr& expression);

    QUORVEL_AST_VISIT_OVERRIDES

private:
    void indent();
    // Starts a line at the current level with `text`; the caller ends it with `end_line`.
    void begin_line(std::string_view text);
    void end_line(std::string_view text = {});
    void append_count(uint64_t count);
    // A child one level in; nothing for a null child.
    template <typename Node>
    void child(const Node* node);
    // A label line one level in and its part two levels in; `child` of the part alone.
    template <typename Node>
    void labelled(std::string_view label, const Node* node);

    std::string output_;
    int32_t indent_level_ = 0;
};

}  // namespace quorvel
