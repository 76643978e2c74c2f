// Display texts of token kinds and the two debug text forms of a token.
#include "frontend/token.h"

#include <array>
#include <sstream>

namespace quorvel {

namespace {

// Expanded from the same list as TokenType, so a kind's value is its index: KW_LET is the seventh
// entry and `kTokenTexts[6]` is "let".
constexpr std::array<std::string_view, kTokenTypeCount> kTokenTexts = {
#define QUORVEL_TOKEN_TEXT(name, text) text,
    QUORVEL_TOKEN_TYPES(QUORVEL_TOKEN_TEXT)
#undef QUORVEL_TOKEN_TEXT
};

}  // namespace

std::string_view token_type_to_string(TokenType type) {
    const auto index = static_cast<size_t>(type);
    // The enumeration is stored in a byte, so a cast can produce values from 77 to 255; the bound
    // keeps those from reading past the table.
    return index < kTokenTexts.size() ? kTokenTexts[index] : std::string_view("UNKNOWN");
}

std::string Token::to_string() const {
    std::string out = "Token(";
    out += type_name();
    out += ", \"";
    // The lexeme is written as it stands, with no escaping of quotes or line breaks inside it.
    out += lexeme;
    out += "\", line: ";
    out += std::to_string(span.start.line);
    out += ", col: ";
    out += std::to_string(span.start.column);
    out += ")";
    return out;
}

std::string Token::format_detailed() const {
    std::ostringstream out;
    out << "Token[" << type_name() << "] lexeme=\"" << lexeme << "\"";
    // Only these kinds carry a value worth printing; for the others the value fields are left out.
    switch (type) {
        case TokenType::INT_LITERAL:
            out << " value=" << int_value;
            break;
        case TokenType::FLOAT_LITERAL:
            out << " value=" << float_value;
            break;
        case TokenType::STRING_LITERAL:
            out << " value=\"" << string_value << "\"";
            break;
        case TokenType::KW_TRUE:
        case TokenType::KW_FALSE:
            out << " value=" << (bool_value ? "true" : "false");
            break;
        default:
            break;
    }
    out << " span=" << span.start.line << ":" << span.start.column << "-" << span.end.line << ":"
        << span.end.column;
    return out.str();
}

}  // namespace quorvel
