// A walk over the statements outside every function, with the count of loops around each.
// Statements nest only in statements there: a lambda, the one statement holder inside an
// expression, is a function body and is left alone.
#include "frontend/jump_placement.h"

namespace quorvel {

namespace {

// The code of syntax errors, which these refusals are.
constexpr const char* kSyntaxErrorCode = "QV1002";

class JumpPlacement {
  public:
    explicit JumpPlacement(DiagnosticEngine& engine) : engine_(engine) {}

    void visit(const Stmt* stmt, bool in_loop) {
        if (!stmt) return;
        if (const auto* block = dynamic_cast<const BlockStmt*>(stmt)) {
            for (const StmtPtr& inner : block->statements) visit(inner.get(), in_loop);
        } else if (const auto* branch = dynamic_cast<const IfStmt*>(stmt)) {
            visit(branch->then_branch.get(), in_loop);
            visit(branch->else_branch.get(), in_loop);
        } else if (const auto* loop = dynamic_cast<const WhileStmt*>(stmt)) {
            visit(loop->body.get(), true);
        } else if (const auto* loop = dynamic_cast<const ForInStmt*>(stmt)) {
            visit(loop->body.get(), true);
        } else if (const auto* exported = dynamic_cast<const ExportStmt*>(stmt)) {
            visit(exported->declaration.get(), in_loop);
        } else if (dynamic_cast<const ReturnStmt*>(stmt)) {
            refuse("return statement outside function", stmt->span);
        } else if (!in_loop && dynamic_cast<const BreakStmt*>(stmt)) {
            refuse("break statement outside loop", stmt->span);
        } else if (!in_loop && dynamic_cast<const ContinueStmt*>(stmt)) {
            refuse("continue statement outside loop", stmt->span);
        }
    }

    bool clean = true;

  private:
    void refuse(const char* message, const SourceSpan& span) {
        engine_.error(message, span, "", kSyntaxErrorCode);
        clean = false;
    }

    DiagnosticEngine& engine_;
};

}  // namespace

bool refuse_misplaced_jumps(const Program& program, DiagnosticEngine& engine) {
    JumpPlacement placement(engine);
    for (const StmtPtr& stmt : program.statements) placement.visit(stmt.get(), false);
    return placement.clean;
}

}  // namespace quorvel
