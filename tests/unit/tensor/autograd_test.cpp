// Autograd: reduce_to_shape, every node's gradient against central differences, the corners of
// abs, clamp, max and min against PyTorch's values, log's floor, accumulation across passes,
// what non-leaves keep, and deep graphs released without recursion.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tensor/autograd.h"
#include "tensor/backward_nodes.h"
#include "tensor/tensor.h"

namespace quorvel {
namespace {

using Shape = std::vector<int64_t>;
using Values = std::vector<double>;

// Builds in Float64 so that exact comparisons and tiny finite differences are not blurred by
// float32 rounding. The gradient flag is set on the finished tensor, which makes it a leaf and not
// the result of a recorded operation.
Tensor make(const Shape& shape, const Values& values, bool requires_grad = false) {
    Tensor t(shape, values, DType::Float64);
    if (requires_grad) t.set_requires_grad(true);
    return t;
}

// Draws the values with uniform, then rebuilds them as Float64 under the same shape, so the leaf
// has double precision whatever type uniform returns. The default range covers both signs; an
// expression undefined or steep near zero has to pass its own bounds.
Tensor leaf(const Shape& shape, double low = -1.5, double high = 1.5) {
    Tensor t = Tensor::uniform(shape, low, high);
    Tensor d(shape, t.to_vector(), DType::Float64);
    d.set_requires_grad(true);
    return d;
}

// Each row gives a gradient, the operand shape to fold it to, and the result. From {2, 3}, target
// {3} lines up with the last axis and adds the rows, 1+4, 2+5, 3+6, while target {2} fits only the
// first axis and adds along each row, 1+2+3=6 and 4+5+6=15. For {3, 3} both axes would fit {3},
// and the last one wins: 1+4+7=12, not 1+2+3=6.
TEST(ReduceToShape, Table) {
    const Tensor g = make({2, 3}, {1, 2, 3, 4, 5, 6});
    struct Case {
        Tensor gradient;
        Shape target;
        // The expected shape is separate from the target because a target the gradient can't be
        // folded to leaves the gradient as it was: {2, 3} with target {4} comes back as {2, 3},
        // and {3} with target {2, 3} stays {3}. Nothing is thrown or expanded in these rows.
        Shape shape;
        Values values;
    };
    const Case cases[] = {
        {g, {2, 3}, {2, 3}, {1, 2, 3, 4, 5, 6}},
        {g, {3}, {3}, {5, 7, 9}},
        {g, {2}, {2}, {6, 15}},
        {g, {2, 1}, {2, 1}, {6, 15}},
        {g, {1, 3}, {1, 3}, {5, 7, 9}},
        {g, {1, 1}, {1, 1}, {21}},
        {g, {}, {}, {21}},
        {g, {1}, {1}, {21}},
        {g, {1, 1, 1}, {1, 1, 1}, {21}},
        {make({3}, {1, 2, 3}), {1, 1}, {1, 1}, {6}},
        {g, {3, 3}, {2, 3}, {1, 2, 3, 4, 5, 6}},
        {g, {4}, {2, 3}, {1, 2, 3, 4, 5, 6}},
        {make({3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9}), {3}, {3}, {12, 15, 18}},
        {make({3}, {1, 2, 3}), {2, 3}, {3}, {1, 2, 3}},
        // Operands with no elements on one side still get their own shape.
        {Tensor({0, 0}, DType::Float64), {0, 1}, {0, 1}, {}},
        {Tensor({2, 0}, DType::Float64), {2, 1}, {2, 1}, {0, 0}},
        {Tensor({0, 3}, DType::Float64), {3}, {3}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Tensor r = reduce_to_shape(c.gradient, c.target);
        EXPECT_EQ(r.shape(), c.shape);
        EXPECT_EQ(r.to_vector(), c.values);
    }
}

// One differentiable expression of some leaves, reduced to a number by a weighted sum so that
// every output element gets a distinct incoming gradient.
using Expression = std::function<Tensor(const std::vector<Tensor>&)>;

struct GradCase {
    const char* name;
    std::vector<Shape> shapes;
    Expression f;
    double low = -1.5, high = 1.5;
};

// The weights run 1.0, 1.1, 1.2 and so on in flat order, so outputs 3 and 5 give 3 + 5.5 = 8.5. A
// plain sum would hide mistakes: a softmax row always adds up to 1, so its true gradient would be
// zero and a rule that returned nothing but zeros would pass.
double weighted_total(const Tensor& y) {
    double total = 0;
    for (size_t k = 0; k < y.numel(); ++k) total += y.get_flat(k) * (1.0 + 0.1 * k);
    return total;
}

// These must stay the same weights as in weighted_total. Seeding backward with them yields the
// gradient of that weighted sum, which is the very number the finite differences move; changing
// one formula alone would make correct rules fail.
Tensor weights_like(const Tensor& y) {
    Tensor w(y.shape(), DType::Float64);
    for (size_t k = 0; k < w.numel(); ++k) w.set_flat(k, 1.0 + 0.1 * k);
    return w;
}

// Worst relative difference between leaf i's gradient and the central differences of f's
// weighted total.
double central_difference_error(const Expression& f, const std::vector<Tensor>& leaves, size_t i) {
    // Only argument i is swapped for the shifted tensor, and the other leaves keep their values,
    // so the difference measures the partial derivative for one operand. The whole expression is
    // evaluated again on each call.
    auto total = [&](const Tensor& xi) {
        std::vector<Tensor> args = leaves;
        args[i] = xi;
        return weighted_total(f(args));
    };
    // The gradient is dereferenced here, so a backward pass must already have filled leaf i. The
    // callers assert that it exists before they come here.
    return check_numerical_gradient(total, leaves[i], *leaves[i].grad(), 1e-6);
}

TEST(Backward, EveryNodeAgreesWithCentralDifferences) {
    // Divisors are a square plus a positive constant, so random leaves can't bring them near zero.
    // The matmul names give the number of dimensions of each operand, not its size. Several rows
    // use one leaf twice, as in the transpose row, so its gradient has to be added up from two
    // branches of the graph.
    const GradCase cases[] = {
        {"add broadcast row", {{2, 3}, {3}}, [](auto& x) { return x[0].add(x[1]); }},
        {"add broadcast column", {{2, 1}, {2, 3}}, [](auto& x) { return x[0].add(x[1]); }},
        {"add one element", {{2, 3}, {1}}, [](auto& x) { return x[0].add(x[1]); }},
        {"sub broadcast", {{2, 3}, {2, 1}}, [](auto& x) { return x[0].sub(x[1]); }},
        {"mul", {{2, 3}, {2, 3}}, [](auto& x) { return x[0].mul(x[1]); }},
        {"mul broadcast", {{3}, {2, 3}}, [](auto& x) { return x[0].mul(x[1]); }},
        {"div", {{2, 3}, {2, 3}}, [](auto& x) { return x[0].div(x[1].pow(2).scalar_add(0.5)); }},
        {"div broadcast",
         {{2, 3}, {3}},
         [](auto& x) { return x[0].div(x[1].pow(2).scalar_add(1)); }},
        {"matmul 2x2", {{2, 3}, {3, 4}}, [](auto& x) { return x[0].matmul(x[1]); }},
        {"matmul 2x1", {{2, 3}, {3}}, [](auto& x) { return x[0].matmul(x[1]); }},
        {"matmul 1x2", {{3}, {3, 4}}, [](auto& x) { return x[0].matmul(x[1]); }},
        {"softmax rows", {{2, 3}}, [](auto& x) { return x[0].softmax(-1); }},
        {"softmax vector", {{4}}, [](auto& x) { return x[0].softmax(1); }},
        {"log", {{2, 3}}, [](auto& x) { return x[0].log(1e-12); }, 0.5, 2.0},
        {"exp", {{2, 3}}, [](auto& x) { return x[0].exp(); }},
        {"mean all", {{2, 3}}, [](auto& x) { return x[0].mean(); }},
        {"mean axis -2", {{2, 3}}, [](auto& x) { return x[0].mean(-2, true); }},
        {"mean axis 1", {{2, 3}}, [](auto& x) { return x[0].mean(1); }},
        {"sum axis 0", {{2, 3}}, [](auto& x) { return x[0].sum(0); }},
        {"sum axis 1", {{2, 3}}, [](auto& x) { return x[0].sum(1, true); }},
        {"sum all", {{2, 3}}, [](auto& x) { return x[0].sum(); }},
        {"relu", {{2, 3}}, [](auto& x) { return x[0].relu(); }},
        {"sigmoid", {{2, 3}}, [](auto& x) { return x[0].sigmoid(); }},
        {"tanh", {{2, 3}}, [](auto& x) { return x[0].tanh(); }},
        {"pow", {{2, 3}}, [](auto& x) { return x[0].pow(3); }},
        {"pow fractional", {{2, 3}}, [](auto& x) { return x[0].pow(1.5); }, 0.5, 2.0},
        {"abs", {{2, 3}}, [](auto& x) { return x[0].abs(); }},
        {"clamp", {{2, 3}}, [](auto& x) { return x[0].clamp(-0.5, 0.75); }},
        {"max", {{2, 3}}, [](auto& x) { return x[0].max(); }},
        {"min keepdim", {{2, 3}}, [](auto& x) { return x[0].min(-1, true); }},
        {"transpose", {{2, 3}}, [](auto& x) { return x[0].T().mul(x[0].T()); }},
        {"reshape",
         {{2, 3}},
         [](auto& x) {
             // With 6 elements and a second extent of 2, the -1 resolves to 3, so both factors
             // have shape {3, 2}. They are two separate reshape nodes over the same leaf, and each
             // sends back half of the gradient 2 * x * weight.
             return x[0].reshape({3, 2}).mul(x[0].reshape({-1, 2}));
         }},
        {"scalar ops",
         {{3}},
         [](auto& x) { return x[0].scalar_mul(-2).scalar_add(1).neg().mul(x[0]); }},
        {"chain",
         {{2, 3}, {3, 2}},
         [](auto& x) {
             // The product has shape {2, 2} and the kept row sums {2, 1}, so the second factor is
             // broadcast and its gradient must be folded back. The first leaf is reached both
             // through matmul and through sum, which tests that the pass waits for or adds up both
             // contributions.
             return x[0].matmul(x[1]).tanh().softmax(-1).mul(x[0].sum(1, true).sigmoid());
         }},
    };
    for (const GradCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Tensor> leaves;
        for (const Shape& s : c.shapes) leaves.push_back(leaf(s, c.low, c.high));
        const Tensor y = c.f(leaves);
        // The pass has to run before the loop below, because it produces the gradients that the
        // differences are checked against. The seed has the shape of the output, so expressions
        // with many outputs need no extra sum node.
        y.backward(weights_like(y));
        for (size_t i = 0; i < leaves.size(); ++i) {
            ASSERT_TRUE(leaves[i].grad()) << "operand " << i;
            EXPECT_EQ(leaves[i].grad()->shape(), leaves[i].shape());
            EXPECT_LT(central_difference_error(c.f, leaves, i), 1e-3) << "operand " << i;
        }
    }
    // Recording is a class-wide flag, so if a pass or a numerical check left it off, later
    // expressions would build no graph and their leaves would get no gradient.
    EXPECT_TRUE(AutogradContext::grad_enabled_);
}

// A one-element operand of every shape, a leaf or made by T, matmul or sum, on either side of
// each two-operand operation: every leaf's gradient has the leaf's shape and its values, so the
// rules of what made the operand get a gradient they can take.
TEST(Backward, OneElementOperandsGetGradientsOfTheirOwnShape) {
    struct Producer {
        const char* name;
        std::vector<Shape> leaves;
        Expression make;  // from the producer's own leaves
    };
    const Producer producers[] = {
        {"[]", {{}}, [](auto& x) { return x[0]; }},
        {"[1]", {{1}}, [](auto& x) { return x[0]; }},
        {"[1, 1]", {{1, 1}}, [](auto& x) { return x[0]; }},
        {"[1, 1, 1]", {{1, 1, 1}}, [](auto& x) { return x[0]; }},
        {"T of [1, 1]", {{1, 1}}, [](auto& x) { return x[0].T(); }},
        {"matmul to [1, 1]", {{1, 3}, {3, 1}}, [](auto& x) { return x[0].matmul(x[1]); }},
        {"matmul to [1]", {{1, 3}, {3}}, [](auto& x) { return x[0].matmul(x[1]); }},
        {"sum to [1]", {{2, 3}}, [](auto& x) { return x[0].sum(); }},
        {"sum to [1, 1]", {{1, 3}}, [](auto& x) { return x[0].sum(1, true); }},
    };
    using Operation = Tensor (Tensor::*)(const Tensor&) const;
    // Pointers to members let one loop body run the four operations. They fit only methods that
    // take one tensor by const reference and are const themselves, so a changed signature in one
    // of them breaks this table at compile time.
    const std::pair<const char*, Operation> operations[] = {
        {"add", &Tensor::add}, {"sub", &Tensor::sub}, {"mul", &Tensor::mul}, {"div", &Tensor::div}};
    // These shapes cover two kinds of folding. Against {2, 3}, six incoming gradients must be
    // summed into the single element; against {1} or {1, 1} there is nothing to sum, but the
    // number of dimensions may still have to change to match the operand.
    const Shape others[] = {{2, 3}, {3}, {1}, {1, 1}};
    for (const Producer& p : producers) {
        for (const auto& [op_name, op] : operations) {
            for (const Shape& other : others) {
                for (bool left : {true, false}) {
                    SCOPED_TRACE(std::string(p.name) + " " + op_name + (left ? " left" : " right") +
                                 " of a tensor of " + std::to_string(other.size()) + " dims");
                    // The producer's leaves come first and the other operand last, at index own.
                    // For the producer "matmul to [1, 1]" the list is {1, 3}, {3, 1} and then the
                    // other shape, with own equal to 2.
                    std::vector<Shape> shapes = p.leaves;
                    shapes.push_back(other);
                    const size_t own = p.leaves.size();
                    // The operation is copied into the lambda under its own name because C++17
                    // does not allow capturing a structured binding directly. The rest is captured
                    // by reference, which holds because f is used only inside this loop body.
                    const Expression f = [&, op = op](const std::vector<Tensor>& x) {
                        const Tensor e = p.make(std::vector<Tensor>(x.begin(), x.begin() + own));
                        // Both sides matter because sub and div are not symmetric: the right
                        // operand of each has a different gradient from the left one.
                        return left ? (e.*op)(x[own]) : (x[own].*op)(e);
                    };
                    // Positive leaves keep every divisor away from 0.
                    std::vector<Tensor> leaves;
                    for (const Shape& s : shapes) leaves.push_back(leaf(s, 0.5, 1.5));
                    const Tensor y = f(leaves);
                    y.backward(weights_like(y));
                    for (size_t i = 0; i < leaves.size(); ++i) {
                        ASSERT_TRUE(leaves[i].grad()) << "operand " << i;
                        EXPECT_EQ(leaves[i].grad()->shape(), leaves[i].shape()) << "operand " << i;
                        EXPECT_LT(central_difference_error(f, leaves, i), 1e-3) << "operand " << i;
                    }
                }
            }
        }
    }
}

// Gradients through abs, clamp, max and min on fixed leaves, with PyTorch's values written in:
// abs gives 0 at 0, clamp passes at its ends, ties of max and min share evenly. Where each
// kink is symmetric (abs at 0, a tie of two) or absent, central differences agree as well.
TEST(Backward, AbsClampMaxMinAgreeWithPyTorch) {
    struct Leaf {
        Shape shape;
        Values values;
        // The expected gradient already includes the weights of the seed. For abs the second
        // element is -0.25, its slope is -1 and its weight 1.1, so the entry is -1.1.
        Values torch_grad;
    };
    struct Case {
        const char* name;
        std::vector<Leaf> leaves;
        Expression f;
        // Off where central differences would give another value. At a clamp end they average the
        // slopes 1 and 0 to 0.5, while the rule passes the full gradient; in a tie of three they
        // also give 0.5, while each element gets 1/3. It is off for NaN input as well.
        bool central;
    };
    // The chain row traced: the maximum is 2, so the clamped distances are 1.5, 2, 0, 1, 2, 0.5.
    // Times the weights they give 1.5, 2.2, 0, 1.3, 2.8, 0.75. Where neither abs nor clamp blocks,
    // the distance also falls as x grows, taking off 0.5, 1.3 and 2.25 at elements 0, 3 and 5.
    // Those three amounts return through max to element 2, which makes 4.05.
    const Case cases[] = {
        {"abs",
         {{{2, 3}, {-1.5, -0.25, 0, 0.5, 2, -0.0}, {-1, -1.1, 0, 1.3, 1.4, 0}}},
         [](auto& x) { return x[0].abs(); },
         true},
        {"abs of a broadcast difference",
         {{{3}, {1, 2, 3}, {-1.3, 1.1, 0.3}},
          {{2, 3}, {1, 0, 4, 2, 2, 2}, {0, -1.1, 1.2, 1.3, 0, -1.5}}},
         [](auto& x) { return x[0].sub(x[1]).abs(); },
         true},
        {"clamp inside and outside",
         {{{2, 3}, {-2, -0.5, 0.25, 0.9, 3, 1.5}, {0, 1.1, 1.2, 1.3, 0, 0}}},
         [](auto& x) { return x[0].clamp(-1, 1); },
         true},
        {"clamp at its ends",
         {{{4}, {-1, 1, 0, 2}, {1, 1.1, 1.2, 0}}},
         [](auto& x) { return x[0].clamp(-1, 1); },
         false},
        {"clamp with equal ends",
         {{{3}, {0, 1, 2}, {0, 1.1, 0}}},
         [](auto& x) { return x[0].clamp(1, 1); },
         false},
        {"clamp crossed",
         {{{5}, {0, 1, 1.5, 2, 3}, {0, 0, 0, 0, 0}}},
         [](auto& x) { return x[0].clamp(2, 1); },
         true},
        {"clamp of NaN",
         {{{2}, {NAN, 0.5}, {0, 1.1}}},
         [](auto& x) { return x[0].clamp(0, 1); },
         false},
        {"max",
         {{{2, 3}, {1, 5, -2, 3, 4, 0}, {0, 1, 0, 0, 0, 0}}},
         [](auto& x) { return x[0].max(); },
         true},
        {"max tie of two",
         {{{4}, {3, 7, 7, 1}, {0, 0.5, 0.5, 0}}},
         [](auto& x) { return x[0].max(); },
         true},
        {"max tie of three, keepdim",
         {{{2, 2}, {2, 2, 1, 2}, {1.0 / 3, 1.0 / 3, 0, 1.0 / 3}}},
         [](auto& x) { return x[0].max(-1, true); },
         false},
        {"max with NaN first",
         {{{3}, {NAN, 1, NAN}, {0.5, 0, 0.5}}},
         [](auto& x) { return x[0].max(); },
         false},
        {"min", {{{4}, {4, -2, 0, 5}, {0, 1, 0, 0}}}, [](auto& x) { return x[0].min(); }, true},
        {"min tie of three",
         {{{4}, {1, 3, 1, 1}, {1.0 / 3, 0, 1.0 / 3, 1.0 / 3}}},
         [](auto& x) { return x[0].min(); },
         false},
        {"w*w + |w|",
         {{{1}, {2}, {5}}},
         [](auto& x) { return x[0].mul(x[0]).add(x[0].abs()); },
         true},
        {"v.max() + v.sum()",
         {{{2}, {2, 5}, {1, 2}}},
         [](auto& x) { return x[0].max().add(x[0].sum()); },
         true},
        {"chain",
         {{{2, 3}, {0.5, -1.25, 2, 1, -0.75, 1.5}, {1, 2.2, 4.05, 0, 2.8, -1.5}}},
         [](auto& x) { return x[0].sub(x[0].max()).abs().clamp(0, 2).mul(x[0]); },
         false},
        {"range of abs",
         {{{3}, {-3, 1, 2}, {-1, -1, 0}}},
         [](auto& x) { return x[0].abs().max().sub(x[0].abs().min()); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Tensor> leaves;
        for (const Leaf& l : c.leaves) leaves.push_back(make(l.shape, l.values, true));
        const Tensor y = c.f(leaves);
        y.backward(weights_like(y));
        for (size_t i = 0; i < leaves.size(); ++i) {
            ASSERT_TRUE(leaves[i].grad()) << "operand " << i;
            const Values grad = leaves[i].grad()->to_vector();
            ASSERT_EQ(grad.size(), c.leaves[i].torch_grad.size()) << "operand " << i;
            for (size_t k = 0; k < grad.size(); ++k) {
                // A small tolerance instead of equality, since weights such as 1.1 and shares such
                // as 1/3 have no exact binary form and the order of the additions affects the last
                // bits.
                EXPECT_NEAR(grad[k], c.leaves[i].torch_grad[k], 1e-12)
                    << "operand " << i << " element " << k;
            }
            if (!c.central) continue;
            // The bound is tighter than for the random leaves above. The expressions checked here
            // are linear or quadratic around the fixed values, and for those a central difference
            // is exact apart from rounding.
            EXPECT_LT(central_difference_error(c.f, leaves, i), 1e-6) << "operand " << i;
        }
    }
}

// Where log's floor replaced the input (below the floor, or NaN) the gradient is 0; from the
// floor up it stays g / (x + floor). In float32 a stored -1e-12 once gave 2.5e20.
TEST(Backward, LogPassesNothingWhereItsFloorApplied) {
    struct Case {
        DType dtype;
        double floor;
        Values x;
        Values grad;
    };
    const double e = 1e-12;
    const Case cases[] = {
        {DType::Float64,
         e,
         {-1, -e, 0, e / 2, NAN, e, 0.5, 2},
         {0, 0, 0, 0, 0, 1 / (e + e), 1 / (0.5 + e), 1 / (2 + e)}},
        // The float nearest 1e-12 lies just below it.
        {DType::Float32, e, {-e, e, 0.25}, {0, 0, static_cast<float>(1 / (0.25 + e))}},
        {DType::Float64, 0.5, {0.25, 0.5, 1}, {0, 1, 1 / 1.5}},
    };
    for (const Case& c : cases) {
        // The element count is cast because a braced list of int64_t does not accept an unsigned
        // size without a narrowing error.
        Tensor x(Shape{static_cast<int64_t>(c.x.size())}, c.x, c.dtype);
        x.set_requires_grad(true);
        // With no seed given, each output element starts with a gradient of 1, so the expected
        // values are the slopes themselves: with floor 0.5 and x = 1 that is 1 / 1.5.
        x.log(c.floor).backward();
        ASSERT_TRUE(x.grad());
        // Compared exactly, so the expected values are written in the same form as the rule, 1 /
        // (x + floor), and the float32 one is rounded to float as its storage rounds it.
        // Rearranging either side could change the last bit.
        EXPECT_EQ(x.grad()->to_vector(), c.grad) << "floor " << c.floor;
    }
}

// A leaf adds up gradients over passes until it is cleared, while the root's own gradient is
// replaced by the seed of each pass. The graph must survive a pass, since the same total is run
// backward three times here.
TEST(Backward, AccumulatesAndKeepsOnlyLeafGradients) {
    Tensor x = make({3}, {1, 2, 3}, true);
    Tensor y = x.mul(x);
    Tensor total = y.sum();
    total.backward();
    EXPECT_EQ(x.grad()->to_vector(), (Values{2, 4, 6}));
    EXPECT_FALSE(y.grad());                           // an intermediate keeps nothing
    EXPECT_EQ(total.grad()->to_vector(), Values{1});  // the root keeps its seed
    total.backward();
    EXPECT_EQ(x.grad()->to_vector(), (Values{4, 8, 12}));
    EXPECT_EQ(total.grad()->to_vector(), Values{1});
    // Clearing removes the gradient instead of filling it with zeros, so code that reads it after
    // this call must test for its presence first.
    x.zero_grad();
    EXPECT_FALSE(x.grad());
    total.backward();
    EXPECT_EQ(x.grad()->to_vector(), (Values{2, 4, 6}));

    // This tensor is a leaf and the root at once. The root's rule wins: after two passes it holds
    // the seed 1, not the sum 2.
    Tensor w = make({2}, {1, 2}, true);
    w.backward();
    w.backward();
    EXPECT_EQ(w.grad()->to_vector(), (Values{1, 1}));

    Tensor constant = make({3}, {1, 1, 1});
    x.mul(constant).sum().backward();
    EXPECT_FALSE(constant.grad());
    Tensor plain = make({2}, {1, 2});
    // Running backward on a tensor outside any graph is accepted without an error and must not
    // attach autograd state to it.
    plain.backward();
    EXPECT_FALSE(plain.autograd_meta());
}

TEST(Backward, GradientsArePlainTensors) {
    // Through the rules that multiply by saved operands, with a seed that itself requires a
    // gradient: what the pass leaves is no part of any graph, and weights made from it are
    // leaves whose next pass reaches them.
    Tensor a = make({2, 3}, {0.5, -1, 2, 1.5, 0.25, -0.75}, true);
    Tensor b = make({3, 2}, {1, 2, -1, 0.5, 3, 1}, true);
    Tensor c = make({2, 2}, {2, -1, 0.5, 4}, true);
    // The gradients of matmul, div, mul and exp are computed from operands or results that
    // themselves require a gradient. If recording stayed on during the pass, those computations
    // would become graph nodes and the stored gradients would carry them along.
    const Tensor y = a.matmul(b).div(c).mul(c.exp());
    const Tensor seed = make({2, 2}, {1, 2, 3, 4}, true);
    // y is included because, as the root, it keeps the seed, and this seed requires a gradient;
    // the stored one must not.
    const Tensor* holders[] = {&a, &b, &c, &y};
    // Two passes, because the first one stores a gradient where none was and the second one adds
    // to it, and a sum could be recorded even where a plain store was not.
    for (int pass = 0; pass < 2; ++pass) {
        y.backward(seed);
        for (const Tensor* t : holders) {
            ASSERT_TRUE(t->grad());
            EXPECT_FALSE(t->grad()->requires_grad()) << "pass " << pass;
            EXPECT_FALSE(t->grad()->grad_fn()) << "pass " << pass;
        }
    }
    EXPECT_TRUE(AutogradContext::grad_enabled_);
    // This is a gradient step written by hand. Neither the detached values nor the gradient
    // belongs to a graph, so the result needs no gradient until it is asked for on the tensor
    // itself.
    Tensor next = a.detach().sub(a.grad()->scalar_mul(0.1));
    EXPECT_FALSE(next.requires_grad());
    next.set_requires_grad(true);
    next.mul(next).sum().backward();
    ASSERT_TRUE(next.grad());
    EXPECT_EQ(next.grad()->shape(), next.shape());

    // A rule that throws leaves recording on.
    Tensor x = make({2, 3}, {1, 2, 3, 4, 5, 6}, true);
    EXPECT_THROW(x.mul(x).backward(make({4}, {1, 1, 1, 1})), std::invalid_argument);
    EXPECT_TRUE(AutogradContext::grad_enabled_);
}

TEST(Backward, RecordingRules) {
    Tensor x = make({3}, {-1, 0, 2}, true);
    const Tensor recorded[] = {x.abs(), x.clamp(0, 1), x.max(), x.min()};
    const char* names[] = {"AbsBackward", "ClampBackward", "MaxBackward", "MinBackward"};
    for (size_t i = 0; i < std::size(recorded); ++i) {
        ASSERT_TRUE(recorded[i].grad_fn()) << names[i];
        EXPECT_EQ(recorded[i].grad_fn()->name(), names[i]);
        // Comparing the autograd state, not the values, shows that the node points at x itself.
        // With a copy that had its own state, the pass would store gradients where the caller
        // never sees them.
        EXPECT_EQ(recorded[i].grad_fn()->inputs()[0]->autograd_meta(), x.autograd_meta());
    }
    Tensor r = x.relu();
    EXPECT_TRUE(r.requires_grad());
    EXPECT_FALSE(r.is_leaf());
    ASSERT_TRUE(r.grad_fn());
    EXPECT_EQ(r.grad_fn()->name(), "ReLUBackward");
    ASSERT_EQ(r.grad_fn()->inputs().size(), 1u);
    EXPECT_EQ(r.grad_fn()->inputs()[0]->autograd_meta(), x.autograd_meta());
    Tensor view = x.reshape({3, 1});
    EXPECT_TRUE(x.is_leaf());
    EXPECT_EQ(view.grad_fn()->name(), "ReshapeBackward");
    EXPECT_EQ(x.mean().grad_fn()->name(), "MeanBackward");
    EXPECT_EQ(x.matmul(make({3, 2}, {1, 2, 3, 4, 5, 6})).grad_fn()->name(), "MatMulBackward");
    Tensor cloned = r.clone();
    EXPECT_TRUE(cloned.requires_grad());
    EXPECT_FALSE(cloned.is_leaf());
    EXPECT_FALSE(cloned.grad_fn());
    Tensor detached = r.detach();
    EXPECT_FALSE(detached.requires_grad());
    EXPECT_TRUE(detached.is_leaf());
    // The flag is changed by hand, with no guard to restore it. The check in between is a
    // non-fatal EXPECT, so the line that turns it on again is reached even if that check fails.
    AutogradContext::grad_enabled_ = false;
    EXPECT_FALSE(x.relu().autograd_meta());
    AutogradContext::grad_enabled_ = true;
    // With no elements there is nothing to shift, so the function that throws is never called and
    // the error is 0. The next check uses three elements, where the exception must pass through to
    // the caller and still leave recording on.
    EXPECT_EQ(check_numerical_gradient([](const Tensor&) -> double { throw 1; }, Tensor({0}),
                                       Tensor({0}), 1e-3),
              0.0);
    EXPECT_THROW(check_numerical_gradient([](const Tensor&) -> double { throw 1; }, x, x, 1e-3),
                 int);
    EXPECT_TRUE(AutogradContext::grad_enabled_);
}

TEST(Backward, DeepGraphsNeedNoDeepStack) {
    constexpr int kSteps = 200000;
    Tensor one = make({1}, {1});
    Tensor x = make({1}, {0}, true);
    // Keeps a handle on the first leaf, since x is rebound to the newest result on each step. Each
    // add passes its gradient on unchanged, so the leaf ends with exactly 1 after 200000 nodes.
    Tensor start = x;
    for (int i = 0; i < kSteps; ++i) x = x.add(one);
    x.backward();
    EXPECT_EQ(start.grad()->item(), 1.0);
    // Dropping the newest result frees its node, which held the one before it, and so on down. A
    // release that nested one call per node would exhaust the stack here, so reaching the next
    // line is the check.
    x = Tensor();  // releases the chain
    SUCCEED();
}

}  // namespace
}  // namespace quorvel
