// The recording switch, the node's graph release, the recording test, the autograd members of
// Tensor (flags, backward pass, zero_grad, detach), reduce_to_shape and the numerical check.
// The pass and the release both walk the graph with explicit stacks, so a graph as deep as a
// long script loop makes needs heap, not native stack.
#include "tensor/autograd.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quorvel {

bool AutogradContext::grad_enabled_ = true;

AutogradNode::~AutogradNode() {
    // Each input this node holds last is emptied of its own node's inputs before it goes, so
    // destroying it never nests into the next node.
    std::vector<std::shared_ptr<Tensor>> pending = std::move(inputs_);
    while (!pending.empty()) {
        std::shared_ptr<Tensor> tensor = std::move(pending.back());
        pending.pop_back();
        if (!tensor || tensor.use_count() != 1) continue;
        const std::shared_ptr<AutogradMeta>& meta = tensor->autograd_meta();
        if (!meta || meta.use_count() != 1) continue;
        if (meta->grad_fn && meta->grad_fn.use_count() == 1) {
            for (auto& input : meta->grad_fn->take_inputs()) pending.push_back(std::move(input));
        }
        if (meta->grad && meta->grad.use_count() == 1) pending.push_back(std::move(meta->grad));
    }
}

bool should_record(std::initializer_list<const Tensor*> operands) {
    if (!AutogradContext::grad_enabled_) return false;
    return std::any_of(operands.begin(), operands.end(),
                       [](const Tensor* t) { return t->requires_grad(); });
}

// ---- the record's members of Tensor --------------------------------------------------------

bool Tensor::requires_grad() const {
    return autograd_meta_ && autograd_meta_->requires_grad;
}

bool Tensor::is_leaf() const {
    return !autograd_meta_ || autograd_meta_->is_leaf;
}

std::shared_ptr<Tensor> Tensor::grad() const {
    return autograd_meta_ ? autograd_meta_->grad : nullptr;
}

std::shared_ptr<AutogradNode> Tensor::grad_fn() const {
    return autograd_meta_ ? autograd_meta_->grad_fn : nullptr;
}

void Tensor::set_requires_grad(bool flag) {
    ensure_autograd_meta();
    autograd_meta_->requires_grad = flag;
}

void Tensor::set_grad_fn(std::shared_ptr<AutogradNode> node) {
    ensure_autograd_meta();
    autograd_meta_->grad_fn = std::move(node);
}

void Tensor::zero_grad() {
    if (autograd_meta_) autograd_meta_->grad = nullptr;
}

Tensor Tensor::detach() const {
    Tensor copy = clone();
    copy.autograd_meta_->requires_grad = false;
    copy.autograd_meta_->is_leaf = true;
    copy.autograd_meta_->grad_fn = nullptr;
    return copy;
}

namespace {

std::shared_ptr<AutogradNode> producer(const std::shared_ptr<Tensor>& t) {
    return t && t->autograd_meta() ? t->autograd_meta()->grad_fn : nullptr;
}

// Post-order of the nodes reachable from `root` (inputs in order), reversed: every node comes
// before the nodes of its inputs.
std::vector<std::shared_ptr<AutogradNode>> order_nodes(const std::shared_ptr<AutogradNode>& root) {
    std::vector<std::shared_ptr<AutogradNode>> order;
    std::unordered_set<const AutogradNode*> visited;
    // Each frame is a node and the index of the next input to visit.
    std::vector<std::pair<std::shared_ptr<AutogradNode>, size_t>> stack;
    visited.insert(root.get());
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next < node->inputs().size()) {
            std::shared_ptr<AutogradNode> child = producer(node->inputs()[next++]);
            if (child && visited.insert(child.get()).second) stack.emplace_back(child, 0);
            continue;
        }
        order.push_back(std::move(node));
        stack.pop_back();
    }
    std::reverse(order.begin(), order.end());
    return order;
}

}  // namespace

// The pass records nothing: every gradient is a plain tensor, so weights built from one are
// leaves and a buffer that sums gradients holds no graph of earlier steps.
void Tensor::backward(const Tensor& grad_output) const {
    if (!requires_grad()) return;
    const NoGradScope no_recording;
    const Tensor seed =
        grad_output.numel() == 0 ? Tensor::ones(shape_, dtype_, device_) : grad_output.detach();
    autograd_meta_->grad = std::make_shared<Tensor>(seed);
    const std::shared_ptr<AutogradNode> root = autograd_meta_->grad_fn;
    if (!root) return;
    const std::vector<std::shared_ptr<AutogradNode>> order = order_nodes(root);
    std::unordered_map<const AutogradNode*, Tensor> pending;
    pending.emplace(root.get(), seed);
    for (const std::shared_ptr<AutogradNode>& node : order) {
        auto entry = pending.find(node.get());
        if (entry == pending.end()) continue;
        const Tensor incoming = entry->second;
        pending.erase(entry);
        const std::vector<Tensor> grads = node->backward(incoming);
        const size_t count = std::min(node->inputs().size(), grads.size());
        for (size_t i = 0; i < count; ++i) {
            const std::shared_ptr<Tensor>& input = node->inputs()[i];
            if (!input || !input->requires_grad()) continue;
            AutogradMeta& meta = *input->autograd_meta();
            const Tensor& g = grads[i];
            if (meta.grad_fn) {
                auto [slot, fresh] = pending.try_emplace(meta.grad_fn.get(), g);
                if (!fresh) slot->second = slot->second.add(g);
            }
            if (meta.is_leaf || !meta.grad_fn) {
                if (!meta.grad)
                    meta.grad = std::make_shared<Tensor>(g.detach());
                else
                    *meta.grad = meta.grad->add(g);
            }
        }
    }
}

// ---- gradient helpers ----------------------------------------------------------------------

Tensor reduce_to_shape(Tensor g, const std::vector<int64_t>& shape) {
    if (g.shape() == shape) return g;
    int64_t product = 1;
    for (int64_t s : shape) product *= s;
    // A one-element operand met every element of the other side: its gradient is the whole
    // sum, in its own shape ([], [1], [1, 1] ...).
    if (product == 1) return g.sum(-1, false).reshape(shape);
    if (shape.size() == 1) {
        if (g.ndim() != 2) return g;
        if (g.shape()[1] == shape[0]) return g.sum(0, false);
        if (g.shape()[0] == shape[0]) return g.sum(1, false);
        return g;
    }
    // A side of no elements met a column or row of size 1: the sum over it is zeros.
    if (shape.size() == 2 && g.ndim() == 2) {
        if (shape[1] == 1 && g.shape()[1] != 1) g = g.sum(1, true);
        if (shape[0] == 1 && g.shape()[0] != 1) g = g.sum(0, true);
    }
    return g;
}

double check_numerical_gradient(const std::function<double(const Tensor&)>& f, const Tensor& x,
                                const Tensor& analytic_grad, double eps) {
    const NoGradScope no_recording;
    Tensor xp = x.clone();
    Tensor xm = x.clone();
    xp.set_requires_grad(false);
    xm.set_requires_grad(false);
    double worst = 0.0;
    for (size_t i = 0; i < x.numel(); ++i) {
        const double v = x.get_flat(i);
        xp.set_flat(i, v + eps);
        const double fp = f(xp);
        xm.set_flat(i, v - eps);
        const double fm = f(xm);
        xp.set_flat(i, v);
        xm.set_flat(i, v);
        const double numeric = (fp - fm) / (eps + eps);
        const double a = analytic_grad.get_flat(i);
        const double rel =
            std::fabs(numeric - a) / std::max(1.0, std::max(std::fabs(numeric), std::fabs(a)));
        if (rel > worst) worst = rel;
    }
    return worst;
}

}  // namespace quorvel
