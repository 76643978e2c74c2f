// The UTF-8 encoding of one code point, for every reader of unicode escapes.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// Appends the UTF-8 bytes of `code_point`; nothing past U+10FFFF.
void append_utf8(std::string& out, uint32_t code_point);

}  // namespace quorvel
