// The JSON reader and writer shared by the json and http modules.
// JsonParser reads one value from a byte string in place; json_stringify_val
// and json_escape_string write. Both work on bytes and throw standard
// exceptions, which the script bindings turn into run-time errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"

namespace quorvel {

// Deepest nesting of arrays and objects that is read or written; keeps the
// recursive reader and writer well inside the stack and bounds self-containing values.
inline constexpr int kMaxJsonDepth = 512;

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : text(text) {}
    // The text is read in place: a temporary would be gone before parse() runs.
    explicit JsonParser(std::string&&) = delete;

    // The one value that the whole text holds; anything but whitespace after it fails.
    Value parse();
    // Skips whitespace, reads one value, leaves pos on the byte after it.
    Value parse_value();
    // pos on the opening quote; returns the decoded string, pos after the closing quote.
    std::string parse_raw_string();

    const std::string& text;
    uint64_t pos = 0;

private:
    Value parse_value_at(int depth);
    Value parse_object(int depth);
    Value parse_array(int depth);
    Value parse_number();
    Value parse_literal();
    void read_string_into(std::string& out);
    void decode_unicode_escape(std::string& out);
    void skip_whitespace();
    bool at_end() const { return pos >= text.size(); }
    [[noreturn]] void fail_unexpected() const;

    // Elements of the arrays and members of the objects being read, shared by
    // every level so that each container is built once at its final size.
    std::vector<Value> element_stack_;
    std::vector<std::pair<std::string, Value>> member_stack_;
};

// The shortest text that reads back to the same finite double, as json.stringify
// writes it; also how other writers and comparisons of Floats spell one.
void append_json_float(std::string& out, double d);
// The text in double quotes, escaped.
std::string json_escape_string(std::string_view text);
// The JSON text of a value; indent below 1 gives compact output. Callers pass depth 0.
// Throws std::runtime_error for a value that contains itself or nests too deeply.
std::string json_stringify_val(const Value& value, int indent, int depth);

}  // namespace quorvel
