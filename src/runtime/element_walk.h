// The walk that map, filter and reduce make over an Array, shared by the
// interpreter and the VM: the elements present when the call began, never
// past the array's current end (the callback may shrink it) nor on to what
// the callback appends.
#pragma once

#include <cstddef>
#include <utility>

#include "runtime/value.h"

namespace quorvel {

// Calls `visit` with each element from position `first` on; the caller holds
// the array through the calls.
template <typename Visit>
void walk_initial_elements(const ValueArray& elements, size_t first, Visit&& visit) {
    const size_t initial = elements.size();
    for (size_t i = first; i < initial && i < elements.size(); ++i) {
        Value element = elements[i];
        visit(std::move(element));
    }
}

}  // namespace quorvel
