// A node's class, set by its constructor, names the visit its accept makes:
// the walkers dispatch on the class alone, so a constructor that gives the
// wrong one would run the wrong visit. One node of each of the 25 classes
// (every constructor of a literal) is built and visited.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/ast.h"

namespace quorvel {
namespace {

// Records the class of the one visit that runs.
class ClassProbe final : public ASTVisitor {
  public:
    // Starts as the enumerator with value zero, which may itself be a real class, so this field
    // alone can't show that a visit ran; the count below settles that.
    NodeClass visited{};
    int visits = 0;
// The second macro argument serves twice, as the parameter type and as the enumerator, so each
// node type must share its name with its NodeClass entry. With `override`, an operation that
// ASTVisitor doesn't declare fails to compile.
#define QUORVEL_PROBE_VISIT(operation, Node) \
    void operation(const Node&) override {   \
        visited = NodeClass::Node;           \
        ++visits;                            \
    }
    QUORVEL_AST_VISITS(QUORVEL_PROBE_VISIT)
#undef QUORVEL_PROBE_VISIT
};

SourceSpan span() {
    return SourceSpan{};
}

struct Case {
    const char* what;
    // Builds a fresh node on each call and hands over ownership as the base pointer, so one table
    // can hold every node type.
    std::function<std::unique_ptr<ASTNode>()> make;
};

// Thirty cases cover the 25 classes: six literal constructors share one class, and twelve other
// expressions and twelve statements have one case each. Children are mostly null, which works
// because the probe's visits never look inside a node.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"Int literal", [] { return std::make_unique<LiteralExpr>(int64_t{1}, span()); }},
        {"Float literal", [] { return std::make_unique<LiteralExpr>(1.5, span()); }},
        {"String literal", [] { return std::make_unique<LiteralExpr>(std::string("s"), span()); }},
        {"text literal", [] { return std::make_unique<LiteralExpr>("s", span()); }},
        {"Bool literal", [] { return std::make_unique<LiteralExpr>(true, span()); }},
        {"nil literal", [] { return std::make_unique<LiteralExpr>(span()); }},
        {"identifier", [] { return std::make_unique<IdentifierExpr>("x", span()); }},
        {"unary", [] { return std::make_unique<UnaryExpr>(TokenType::MINUS, nullptr, span()); }},
        {"binary",
         [] { return std::make_unique<BinaryExpr>(nullptr, TokenType::PLUS, nullptr, span()); }},
        {"call",
         [] { return std::make_unique<CallExpr>(nullptr, std::vector<ExprPtr>{}, span()); }},
        {"index", [] { return std::make_unique<IndexExpr>(nullptr, nullptr, span()); }},
        {"slice",
         [] { return std::make_unique<SliceExpr>(nullptr, nullptr, nullptr, nullptr, span()); }},
        {"array", [] { return std::make_unique<ArrayExpr>(std::vector<ExprPtr>{}, span()); }},
        {"object",
         [] { return std::make_unique<ObjectExpr>(std::vector<ObjectExpr::Entry>{}, span()); }},
        {"pipe", [] { return std::make_unique<PipeExpr>(nullptr, nullptr, span()); }},
        {"assign",
         [] {
             return std::make_unique<AssignExpr>("x", nullptr, TokenType::EQUAL, nullptr, span());
         }},
        {"range", [] { return std::make_unique<RangeExpr>(nullptr, nullptr, false, span()); }},
        {"lambda",
         [] {
             return std::make_unique<LambdaExpr>(std::vector<std::string>{}, nullptr, nullptr,
                                                 span());
         }},
        {"expression statement", [] { return std::make_unique<ExprStmt>(nullptr, span()); }},
        {"let", [] { return std::make_unique<LetStmt>("x", "", nullptr, false, span()); }},
        {"block", [] { return std::make_unique<BlockStmt>(std::vector<StmtPtr>{}, span()); }},
        {"if", [] { return std::make_unique<IfStmt>(nullptr, nullptr, nullptr, span()); }},
        {"while", [] { return std::make_unique<WhileStmt>(nullptr, nullptr, span()); }},
        {"for", [] { return std::make_unique<ForInStmt>("x", nullptr, nullptr, span()); }},
        {"return", [] { return std::make_unique<ReturnStmt>(nullptr, span()); }},
        {"break", [] { return std::make_unique<BreakStmt>(span()); }},
        {"continue", [] { return std::make_unique<ContinueStmt>(span()); }},
        {"function",
         [] {
             return std::make_unique<FnDeclStmt>("f", std::vector<FnDeclStmt::Parameter>{}, "",
                                                 nullptr, nullptr, span());
         }},
        {"import",
         [] {
             return std::make_unique<ImportStmt>("m", "", std::vector<ImportStmt::ImportItem>{},
                                                 false, span());
         }},
        {"export", [] { return std::make_unique<ExportStmt>(nullptr, span()); }},
    };
    return table;
}

// Goes through Expr or Stmt to reach accept. The choice rests on the C++ type, not on node_class,
// so a wrong class can't steer the cast. Whatever isn't an Expr is cast to Stmt unchecked, so a
// table entry must be one or the other.
void accept(const ASTNode& node, ClassProbe& probe) {
    if (const auto* expr = dynamic_cast<const Expr*>(&node))
        expr->accept(probe);
    else
        static_cast<const Stmt&>(node).accept(probe);
}

TEST(AstNodeClass, EveryConstructorGivesTheClassItsAcceptVisits) {
    // Indexed by the numeric value of node_class, so the values must stay within 0 to 24; another
    // class needs a larger size here as well as a case in the table.
    std::vector<bool> seen(25, false);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ASTNode> node = c.make();
        // A new probe for each case, so the count starts at zero and no class carries over from
        // the previous node.
        ClassProbe probe;
        accept(*node, probe);
        // Must hold before the classes are compared, since without a visit `visited` is only its
        // initial value. A failure here ends the whole test, while a mismatch below lets the
        // remaining cases run.
        ASSERT_EQ(probe.visits, 1);
        EXPECT_EQ(node->node_class, probe.visited);
        seen[static_cast<size_t>(node->node_class)] = true;
    }
    // Catches a class that no case produced, such as one whose entry is absent from the table. The
    // six literals all mark the same slot.
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_TRUE(seen[k]) << "class " << k << " unbuilt";
}

}  // namespace
}  // namespace quorvel
