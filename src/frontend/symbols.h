// Interned names: every distinct identifier text gets a small number once per
// process, so that the nodes that name a variable carry it and scopes compare
// numbers instead of texts. Ordered: the number type, then the table's operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// The number of an interned name; numbers start at 1 and are never reused.
using Symbol = uint32_t;
// What no name is interned as: a lookup of a text never seen answers it.
inline constexpr Symbol kNoSymbol = 0;

// The number of `name`, interned on first sight. Safe from any thread.
Symbol intern_symbol(std::string_view name);
// The number of `name` if it was ever interned, else kNoSymbol; interns nothing.
Symbol existing_symbol(std::string_view name);
// The text of an interned number.
std::string symbol_text(Symbol symbol);

}  // namespace quorvel
