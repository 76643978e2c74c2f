// The string module: byte-wise splitting, joining, trimming, ASCII case
// mapping, searching, replacing and measuring (the operations it shares with
// the String methods are in runtime/string_ops.h). Arguments are read as text
// without a kind check; only join looks at a kind.
#include <string_view>

#include "runtime/module_builder.h"
#include "runtime/numeric.h"
#include "runtime/string_ops.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;

const std::string& text_arg(const Args& args, size_t i) {
    return arg(args, i).string_value();
}

// Results are bounded like the interpreter's own strings: a replacement or a
// join can multiply its input.
void check_size(size_t size, const SourceSpan& span) {
    if (size > kMaxStringBytes) throw RuntimeError(kStringTooLarge, span, kHeapHint);
}

Value split(const Args& args, const SourceSpan&) {
    return split_text(text_arg(args, 0), text_arg(args, 1));
}

Value join(const Args& args, const SourceSpan& span) {
    const Value& items = arg(args, 0);
    std::string out;
    if (items.kind != Value::Kind::Array || !items.array_value()) return Value::make_string(out);
    const std::string& sep = text_arg(args, 1);
    bool first = true;
    for (const Value& item : *items.array_value()) {
        if (!first) out.append(sep);
        first = false;
        out.append(item.string_value());
        check_size(out.size(), span);
    }
    return Value::make_string(std::move(out));
}

template <bool Start, bool End>
Value trim(const Args& args, const SourceSpan&) {
    return Value::make_string(std::string(trim_text(text_arg(args, 0), Start, End)));
}

Value to_upper(const Args& args, const SourceSpan&) {
    return Value::make_string(ascii_upper(text_arg(args, 0)));
}

Value to_lower(const Args& args, const SourceSpan&) {
    return Value::make_string(ascii_lower(text_arg(args, 0)));
}

Value starts_with(const Args& args, const SourceSpan&) {
    return Value::make_bool(std::string_view(text_arg(args, 0)).starts_with(text_arg(args, 1)));
}

Value ends_with(const Args& args, const SourceSpan&) {
    return Value::make_bool(std::string_view(text_arg(args, 0)).ends_with(text_arg(args, 1)));
}

Value contains(const Args& args, const SourceSpan&) {
    return Value::make_bool(text_contains(text_arg(args, 0), text_arg(args, 1)));
}

Value index_of(const Args& args, const SourceSpan&) {
    size_t found = text_arg(args, 0).find(text_arg(args, 1));
    return Value::make_int(found == std::string::npos ? -1 : static_cast<int64_t>(found));
}

Value replace(const Args& args, const SourceSpan& span) {
    const std::string& text = text_arg(args, 0);
    const std::string& from = text_arg(args, 1);
    const std::string& to = text_arg(args, 2);
    if (from.empty()) return Value::make_string(text);
    std::string out;
    size_t pos = 0;
    for (size_t found; (found = text.find(from, pos)) != std::string::npos;
         pos = found + from.size()) {
        out.append(text, pos, found - pos);
        out.append(to);
        check_size(out.size(), span);
    }
    out.append(text, pos);
    return Value::make_string(std::move(out));
}

Value len(const Args& args, const SourceSpan&) {
    return Value::make_int(static_cast<int64_t>(text_arg(args, 0).size()));
}

}  // namespace

Value ModuleManager::create_string_module() {
    return ModuleBuilder()
        .fn("split", 2, split)
        .fn("join", 2, join)
        .fn("trim", 1, trim<true, true>)
        .fn("trim_start", 1, trim<true, false>)
        .fn("trim_end", 1, trim<false, true>)
        .fn("to_upper", 1, to_upper)
        .fn("to_lower", 1, to_lower)
        .fn("starts_with", 2, starts_with)
        .fn("ends_with", 2, ends_with)
        .fn("contains", 2, contains)
        .fn("index_of", 2, index_of)
        .fn("replace", 3, replace)
        .fn("len", 1, len)
        .build();
}

}  // namespace quorvel
