// The regex module: test, match, find_all and replace over the engine of regex_engine.h, which
// compiles each pattern once and reports every failure as a message that becomes a
// "regex error: ". Ordered: reading the arguments, the replacement's $ forms, the members,
// the member table, which says what every argument takes.
#include <string>
#include <string_view>
#include <vector>

#include "runtime/module_builder.h"
#include "runtime/numeric.h"
#include "stdlib/module.h"
#include "stdlib/regex_engine.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;

// The table has checked every argument's kind.
const std::string& text_argument(const Args& args, size_t i) {
    return arg(args, i).string_value();
}

[[noreturn]] void fail(const std::string& message, const SourceSpan& span) {
    throw RuntimeError("regex error: " + message, span);
}

void check(const RegexSearch& search, const SourceSpan& span) {
    if (!search.error().empty()) fail(search.error(), span);
}

// One piece of a replacement: copied text, a sub-match, or the text before or after a match.
struct ReplacementPiece {
    enum class Kind { Text, SubMatch, Before, After } kind;
    std::string_view text;
    size_t sub_match = 0;
};

// The replacement read once: only `$` is special, and a `$` that starts no form is copied.
std::vector<ReplacementPiece> read_replacement(std::string_view format) {
    using Kind = ReplacementPiece::Kind;
    std::vector<ReplacementPiece> pieces;
    size_t literal_start = 0;
    const auto flush = [&](size_t end) {
        if (end > literal_start)
            pieces.push_back({Kind::Text, format.substr(literal_start, end - literal_start)});
    };
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    while (i + 1 < format.size()) {
        if (format[i] != '$') {
            ++i;
            continue;
        }
        const char c = format[i + 1];
        if (c == '$') {
            flush(i + 1);  // keeps one of the two
            i += 2;
            literal_start = i;
        } else if (c == '&' || c == '`' || c == '\'') {
            flush(i);
            pieces.push_back({c == '&'   ? Kind::SubMatch
                              : c == '`' ? Kind::Before
                                         : Kind::After,
                              {},
                              0});
            i += 2;
            literal_start = i;
        } else if (is_digit(c)) {
            flush(i);
            size_t number = static_cast<size_t>(c - '0');
            i += 2;
            if (i < format.size() && is_digit(format[i])) {
                number = number * 10 + static_cast<size_t>(format[i] - '0');
                ++i;
            }
            pieces.push_back({Kind::SubMatch, {}, number});
            literal_start = i;
        } else {
            ++i;  // the $ is copied and the next byte read as usual
        }
    }
    flush(format.size());
    return pieces;
}

Value test(const Args& args, const SourceSpan& span) {
    RegexSearch search(text_argument(args, 0), text_argument(args, 1));
    const bool found = search.next();
    check(search, span);
    return Value::make_bool(found);
}

Value match(const Args& args, const SourceSpan& span) {
    RegexSearch search(text_argument(args, 0), text_argument(args, 1));
    const bool found = search.next();
    check(search, span);
    if (!found) return Value();
    std::vector<Value> groups;
    groups.reserve(search.sub_matches());
    for (size_t i = 0; i < search.sub_matches(); ++i)
        groups.push_back(Value::make_string(std::string(search.text_of(i))));
    return Value::make_array(std::move(groups));
}

Value find_all(const Args& args, const SourceSpan& span) {
    RegexSearch search(text_argument(args, 0), text_argument(args, 1));
    std::vector<Value> found;
    while (search.next()) found.push_back(Value::make_string(std::string(search.text_of(0))));
    check(search, span);
    return Value::make_array(std::move(found));
}

// Each match's preceding text and expanded replacement, then the rest of the text; the result
// is bounded like every string, since a replacement can multiply the text.
Value replace(const Args& args, const SourceSpan& span) {
    using Kind = ReplacementPiece::Kind;
    const std::string& pattern = text_argument(args, 0);
    const std::vector<ReplacementPiece> pieces = read_replacement(text_argument(args, 1));
    const std::string& text = text_argument(args, 2);
    const std::string_view view(text);
    RegexSearch search(pattern, text);
    std::string out;
    size_t previous_end = 0;
    while (search.next()) {
        const size_t start = search.start(0);
        const std::string_view before = view.substr(previous_end, start - previous_end);
        out += before;
        for (const ReplacementPiece& piece : pieces) {
            switch (piece.kind) {
                case Kind::Text:
                    out += piece.text;
                    break;
                case Kind::SubMatch:
                    if (piece.sub_match < search.sub_matches())
                        out += search.text_of(piece.sub_match);
                    break;
                case Kind::Before:
                    out += view.substr(0, start);
                    break;
                case Kind::After:
                    out += view.substr(search.end(0));
                    break;
            }
            if (out.size() > kMaxStringBytes) fail(kStringTooLarge, span);
        }
        previous_end = search.end(0);
    }
    check(search, span);
    out += view.substr(previous_end);
    return Value::make_string(std::move(out));
}

}  // namespace

Value ModuleManager::create_regex_module() {
    using namespace takes;
    return ModuleBuilder("regex")
        .fn("test", {text("pattern"), text("text")}, test)
        .fn("match", {text("pattern"), text("text")}, match)
        .fn("find_all", {text("pattern"), text("text")}, find_all)
        .fn("replace", {text("pattern"), text("replacement"), text("text")}, replace)
        .build();
}

}  // namespace quorvel
