// The string module: byte-wise splitting, joining, trimming, ASCII case
// mapping, searching, replacing and measuring (the operations it shares with
// the String methods are in runtime/string_ops.h). The table at the end says
// what every argument takes; the bodies read arguments already checked.
#include <string_view>

#include "runtime/argument_readers.h"
#include "runtime/builtin_arguments.h"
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

// The global join's rule: every element's display text, so [1, 2.5, true] joins as well.
Value join(const Args& args, const SourceSpan& span) {
    const ValueArray* elements = arg(args, 0).array_value();
    if (!elements) return Value::make_string("");
    return joined_elements(*elements, text_arg(args, 1), span);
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
    using namespace takes;
    return ModuleBuilder("string")
        .fn("split", {text("text"), text("separator")}, split)
        .fn("join", {list("items"), text("separator")}, join)
        .fn("trim", {text("text")}, trim<true, true>)
        .fn("trim_start", {text("text")}, trim<true, false>)
        .fn("trim_end", {text("text")}, trim<false, true>)
        .fn("to_upper", {text("text")}, to_upper)
        .fn("to_lower", {text("text")}, to_lower)
        .fn("starts_with", {text("text"), text("prefix")}, starts_with)
        .fn("ends_with", {text("text"), text("suffix")}, ends_with)
        .fn("contains", {text("text"), text("needle")}, contains)
        .fn("index_of", {text("text"), text("needle")}, index_of)
        .fn("replace", {text("text"), text("from"), text("to")}, replace)
        .fn("len", {text("text")}, len)
        .build();
}

}  // namespace quorvel
