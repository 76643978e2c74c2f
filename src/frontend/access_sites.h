// What an access site of the syntax tree remembers between runs of it, for
// the engines to check and use before they search: a field access (o.name,
// o.name = v) keeps the layout of the last object it met and where its key sits
// in that layout (opaque here: runtime/value.h); a name keeps how many scopes
// out and in which slot it was last found, or is always found
// (runtime/environment.h, runtime/name_resolver.h); an object literal keeps the
// layout its records take (RecordSite).
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel {

struct FieldSite {
    const void* layout = nullptr;
    uint32_t slot = 0;
};

// An object literal (`{val: v, next: n}`) remembers, once it made a record, the layout its
// records share and where each of its entries, in the order written, sits in that layout: its
// next records are made in key order, the layout already taken, with no key searched.
struct RecordSite {
    const void* layout = nullptr;
    std::vector<uint32_t> slots;
    bool asked = false;  // the layout was asked for; a null one is not asked for again
};

// `fixed` when the tree-walker worked out before the name ran that it is
// always bound there: the site is then used without a check. `clear`: how
// many scopes out from the site it worked out bind no such name, so that a
// lookup passes them unchecked (a function's name read in its own body).
struct NameSite {
    static constexpr uint32_t kUnknown = UINT32_MAX;
    uint32_t hops = kUnknown;
    uint32_t slot = 0;
    bool fixed = false;
    uint16_t clear = 0;
};

}  // namespace quorvel
