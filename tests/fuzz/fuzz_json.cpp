// Fuzz target of json.parse: arbitrary bytes are read; whatever reads must
// write back (compact and indented) to text that reads as an equal value.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "stdlib/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvel;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Value value;
    try {
        JsonParser parser(text);
        value = parser.parse();
    } catch (const std::exception&) {
        return 0;
    }
    for (int indent : {0, 2}) {
        const std::string written = json_stringify_val(value, indent, 0);
        JsonParser again(written);
        if (!(again.parse() == value)) __builtin_trap();
    }
    return 0;
}
