// What an access site of the syntax tree remembers between runs of it, for
// the engines to check and use before they search: a field access (o.name,
// o.name = v) keeps the layout of the last object it met and where its key sits
// in that layout (opaque here: runtime/value.h); a name keeps how many scopes
// out and in which slot it was last found, or is always found
// (runtime/environment.h, runtime/name_resolver.h).
#pragma once

#include <cstdint>

namespace quorvel {

struct FieldSite {
    const void* layout = nullptr;
    uint32_t slot = 0;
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
