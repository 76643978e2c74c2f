// Text helpers shared by the package manager's readers (the whitespace trim is
// frontend/byte_classes.h's): quote stripping, one-line string arrays and bounded decimal reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/byte_classes.h"

namespace quorvel {

// trim, then one pair of matching outer double or single quotes removed.
std::string strip_quotes(std::string_view text);

// A bracketed list on one line cut at every comma; items trimmed, unquoted,
// empty ones dropped. Anything else gives an empty list.
std::vector<std::string> parse_string_array(std::string_view text);

// Leading whitespace skipped, then the longest run of decimal digits; whatever
// follows is ignored. Nothing when no digit is read or the value passes int32.
std::optional<int32_t> read_leading_int32(std::string_view text);

// The text between double quotes, nothing escaped (the file formats have no escapes).
std::string in_quotes(std::string_view text);

// `["a", "b"]`: each item in quotes, ", " between them.
std::string quoted_list(const std::vector<std::string>& items);

// A name that can be joined to a directory as exactly one entry of it.
bool is_plain_component(std::string_view name);

}  // namespace quorvel
