// What a field access site (o.name, o.name = v) remembers between runs of it:
// the layout of the last object it met and where its key sits in that layout.
// The syntax tree keeps one in each index node and the engines fill it; the
// layout is opaque here (runtime/value.h).
#pragma once

#include <cstdint>

namespace quorvel {

struct FieldSite {
    const void* layout = nullptr;
    uint32_t slot = 0;
};

}  // namespace quorvel
