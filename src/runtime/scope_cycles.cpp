// A trial count over what one ending scope reaches: every scope inside it,
// array, object and function record found from its bindings is a node; each
// reference met between nodes is counted, and a node held more often than
// those references account for is held from outside. What such a node
// reaches lives; when the ending scope is not among it, the scopes among the
// rest are emptied. References the walk does not follow (native functions'
// captures, scopes outside the ending one) only ever make more look held
// from outside, never less. Ordered: limits, the walk, the entry point.
#include "runtime/scope_cycles.h"

#include <vector>

namespace quorvel {

namespace {

// Nodes a walk may count before it gives up and leaves the scope as it is:
// the scopes that form such cycles bind a few functions and values, and a
// walk over a big structure at every call's end would cost more than it saves.
constexpr size_t kWalkLimit = 64;
// Parents a closure's scope may be nested under the ending scope and still be
// counted as inside it.
constexpr size_t kNestingLimit = 32;

class CycleWalk {
  public:
    explicit CycleWalk(Environment& root) : root_(&root) {}

    // False when the walk met more than kWalkLimit nodes.
    bool count() {
        add(Node::Scope, root_, root_->hold_count() - 1);
        for (size_t at = 0; at < nodes_.size(); ++at) {
            bool fits = true;
            const Node node = nodes_[at];  // copied: adding a child may move the nodes
            for_each_child(node, [&](Node::Type type, const void* address, uint32_t refs) {
                Node* child = find_or_add(type, address, refs);
                if (!child) {
                    fits = false;
                    return;
                }
                ++child->internal;
            });
            if (!fits) return false;
        }
        return true;
    }

    // Marks what is held from outside and what that reaches; whether the
    // root is among it.
    bool root_is_reached() {
        std::vector<size_t> work;
        for (size_t at = 0; at < nodes_.size(); ++at) {
            if (nodes_[at].internal >= nodes_[at].refs) continue;
            nodes_[at].live = true;
            work.push_back(at);
        }
        while (!work.empty()) {
            Node node = nodes_[work.back()];
            work.pop_back();
            for_each_child(node, [&](Node::Type, const void* address, uint32_t) {
                size_t at = index_of(address);
                if (nodes_[at].live) return;
                nodes_[at].live = true;
                work.push_back(at);
            });
        }
        return nodes_[0].live;
    }

    // Holds on the scopes that nothing outside reaches.
    std::vector<ScopePtr> unreached_scopes() const {
        std::vector<ScopePtr> scopes;
        for (const Node& node : nodes_)
            if (node.type == Node::Scope && !node.live)
                scopes.emplace_back(static_cast<Environment*>(const_cast<void*>(node.address)));
        return scopes;
    }

  private:
    struct Node {
        enum Type { Scope, Cell, Function };
        Type type;
        const void* address;
        uint32_t refs;          // holds on it in all
        uint32_t internal = 0;  // of them, those met by the walk
        bool live = false;
    };

    // The scope `scope` when it lies inside the root (the root included), else null.
    const Environment* inside_root(const Environment* scope) const {
        for (size_t depth = 0; scope && depth <= kNestingLimit;
             ++depth, scope = scope->parent.get())
            if (scope == root_) return scope;
        return nullptr;
    }

    template <typename Fn>
    void for_each_child(const Node& node, Fn&& fn) const {
        auto value = [&](const Value& v) {
            const ValueCell* cell = v.record();
            if (!cell) return;
            if (cell->kind == Value::Kind::Array || cell->kind == Value::Kind::Object ||
                cell->kind == Value::Kind::Function)
                fn(Node::Cell, cell, cell->refs);
        };
        auto scope = [&](const Environment* s) {
            if (const Environment* inside = inside_root(s))
                fn(Node::Scope, inside, inside->hold_count());
        };
        switch (node.type) {
            case Node::Scope: {
                const auto* s = static_cast<const Environment*>(node.address);
                s->for_each_value(value);
                if (s != root_) scope(s->parent.get());
                return;
            }
            case Node::Cell: {
                const auto* cell = static_cast<const ValueCell*>(node.address);
                if (cell->kind == Value::Kind::Array) {
                    for (const Value& element : static_cast<const ArrayCell*>(cell)->payload)
                        value(element);
                } else if (cell->kind == Value::Kind::Object) {
                    for (const auto& entry : static_cast<const ObjectCell*>(cell)->payload)
                        value(entry.second);
                } else {
                    const auto& fn_record = static_cast<const FunctionCell*>(cell)->payload;
                    if (fn_record)
                        fn(Node::Function, fn_record.get(),
                           static_cast<uint32_t>(fn_record.use_count()));
                }
                return;
            }
            case Node::Function:
                scope(static_cast<const FunctionObject*>(node.address)->closure.get());
                return;
        }
    }

    size_t index_of(const void* address) const {
        for (size_t at = 0; at < nodes_.size(); ++at)
            if (nodes_[at].address == address) return at;
        return nodes_.size();
    }

    Node* find_or_add(Node::Type type, const void* address, uint32_t refs) {
        size_t at = index_of(address);
        if (at < nodes_.size()) return &nodes_[at];
        if (nodes_.size() >= kWalkLimit) return nullptr;
        return &add(type, address, refs);
    }

    Node& add(Node::Type type, const void* address, uint32_t refs) {
        nodes_.push_back(Node{type, address, refs});
        return nodes_.back();
    }

    Environment* root_;
    std::vector<Node> nodes_;
};

}  // namespace

bool release_scope_cycles(ScopePtr& scope) {
    CycleWalk walk(*scope);
    if (!walk.count() || walk.root_is_reached()) return false;
    // Held while they are emptied: emptying one may free the records that hold another.
    std::vector<ScopePtr> unreached = walk.unreached_scopes();
    for (const ScopePtr& dead : unreached) dead->clear_bindings();
    return true;
}

}  // namespace quorvel
