// Completion of the language server and the word finder that hover, definition and references
// share. Every name offered comes from a table the system runs: the lexer's keywords, the
// built-in table, the library's modules (tools/lsp_library.h). Ordered: lines and words, the
// fixed items (keywords, built-ins, member groups), the document's own items, the request.
#include <optional>
#include <string_view>
#include <utility>

#include "frontend/builtins.h"
#include "frontend/token.h"
#include "tools/lsp.h"
#include "tools/lsp_library.h"

namespace quorvel {

namespace {

// --- lines and words ---

// Line `line` (0-based) of the text; a text ending in a line feed has no line after it.
std::optional<std::string_view> find_line(std::string_view text, int line) {
    if (line < 0) return std::nullopt;
    size_t start = 0;
    for (int i = 0; i < line; ++i) {
        const size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) return std::nullopt;
        start = feed + 1;
    }
    if (start >= text.size()) return std::nullopt;
    const size_t feed = text.find('\n', start);
    return text.substr(start,
                       feed == std::string_view::npos ? std::string_view::npos : feed - start);
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// --- fixed tables ---

// Completion-item kinds of the protocol.
constexpr int kFunctionKind = 3;
constexpr int kVariableKind = 6;
constexpr int kClassKind = 7;
constexpr int kModuleKind = 9;
constexpr int kKeywordKind = 14;

struct FixedItem {
    std::string_view label;
    int kind;
    std::string_view detail;
    std::string_view documentation;

    LSPCompletionItem item() const {
        return {std::string(label), kind, std::string(detail), std::string(documentation),
                std::string(label)};
    }
};

// The keywords offered, each with its text; the spelling is the lexer's own.
struct KeywordRow {
    TokenType keyword;
    std::string_view documentation;
};

const std::vector<LSPCompletionItem>& keyword_items() {
    static constexpr KeywordRow kKeywords[] = {
        {TokenType::KW_LET, "Declare variable: let name = value"},
        {TokenType::KW_FN, "Define function: fn name(args):"},
        {TokenType::KW_RETURN, "Return value from function"},
        {TokenType::KW_IF, "Conditional branch: if condition:"},
        {TokenType::KW_ELIF, "Else-if conditional branch"},
        {TokenType::KW_ELSE, "Else conditional branch"},
        {TokenType::KW_WHILE, "While loop: while condition:"},
        {TokenType::KW_FOR, "For-in loop: for item in collection:"},
        {TokenType::KW_IN, "Membership operator in for-loops"},
        {TokenType::KW_IMPORT, "Import module: import std.io"},
        {TokenType::KW_EXPORT, "Export module symbol: export fn foo():"},
        {TokenType::KW_BREAK, "Break loop execution"},
        {TokenType::KW_CONTINUE, "Continue to next loop iteration"},
        {TokenType::KW_TRUE, "Boolean true literal"},
        {TokenType::KW_FALSE, "Boolean false literal"},
        {TokenType::KW_NULL, "Null reference literal"},
    };
    static const std::vector<LSPCompletionItem> items = [] {
        std::vector<LSPCompletionItem> out;
        for (const KeywordRow& row : kKeywords)
            out.push_back(FixedItem{token_type_to_string(row.keyword), kKeywordKind, "keyword",
                                    row.documentation}
                              .item());
        return out;
    }();
    return items;
}

// Every global built-in of the built-in table, in its order.
const std::vector<LSPCompletionItem>& builtin_items() {
    static const std::vector<LSPCompletionItem> items = [] {
        std::vector<LSPCompletionItem> out;
        for (const BuiltinSpec& spec : kBuiltins)
            out.push_back({std::string(spec.name), kFunctionKind, builtin_signature(spec),
                           std::string(builtin_text(spec).summary), std::string(spec.name)});
        return out;
    }();
    return items;
}

int completion_kind(MemberKind kind) {
    switch (kind) {
        case MemberKind::Value:
            return kVariableKind;
        case MemberKind::Constructor:
            return kClassKind;
        case MemberKind::Function:
            break;
    }
    return kFunctionKind;
}

// After "std.": the built-in modules.
std::vector<LSPCompletionItem> module_items() {
    std::vector<LSPCompletionItem> out;
    for (const LibraryModule& module : library_modules()) {
        const std::string name(module.name);
        out.push_back({name, kModuleKind, "module std." + name, std::string(module.summary), name});
    }
    return out;
}

// After "NAME.": the members of module NAME.
std::vector<LSPCompletionItem> member_items(const LibraryModule& module) {
    std::vector<LSPCompletionItem> out;
    for (const LibraryMember& member : module.members)
        out.push_back({std::string(member.name), completion_kind(member.kind),
                       member_signature(module, member), std::string(member.summary),
                       std::string(member.name)});
    return out;
}

constexpr std::string_view kModuleListTrigger = "std.";

// The items of the first trigger that the text before the cursor ends with or the word begins
// with: "std." first, then each module's name and a dot in the registry's order. Nothing when
// no trigger matches.
std::optional<std::vector<LSPCompletionItem>> member_group(std::string_view prefix,
                                                           std::string_view word) {
    auto selects = [&](std::string_view trigger) {
        return ends_with(prefix, trigger) || starts_with(word, trigger);
    };
    if (selects(kModuleListTrigger)) return module_items();
    for (const LibraryModule& module : library_modules()) {
        const std::string trigger = std::string(module.name) + ".";
        if (selects(trigger)) return member_items(module);
    }
    return std::nullopt;
}

// --- the document's own items ---

void add_document_items(const Program& program, std::vector<LSPCompletionItem>& items) {
    for (const StmtPtr& statement : program.statements) {
        if (const auto* fn = dynamic_cast<const FnDeclStmt*>(statement.get())) {
            items.push_back({fn->name, kFunctionKind, function_signature(*fn),
                             "User-defined function in this document", fn->name});
        } else if (const auto* let = dynamic_cast<const LetStmt*>(statement.get())) {
            items.push_back({let->name, kVariableKind, "let " + let->name,
                             "Variable in document scope", let->name});
        }
    }
}

}  // namespace

std::string function_signature(const FnDeclStmt& fn) {
    std::string out = "fn " + fn.name + "(";
    for (size_t i = 0; i < fn.params.size(); ++i) {
        if (i > 0) out += ", ";
        out += fn.params[i].name;
    }
    out += ')';
    return out;
}

std::string LanguageServer::get_word_at(const std::string& text, int line, int character,
                                        int* start, int* end) {
    const std::optional<std::string_view> found = find_line(text, line);
    if (!found) return "";
    const std::string_view row = *found;
    const int n = static_cast<int>(row.size());
    const int c = character < 0 ? 0 : (character > n ? n : character);
    int left = c;
    while (left > 0 && (is_word_byte(row[left - 1]) || row[left - 1] == '.')) --left;
    int right = c;
    while (right < n && is_word_byte(row[right])) ++right;
    if (start != nullptr) *start = left;
    if (end != nullptr) *end = right;
    return std::string(row.substr(left, right - left));
}

std::string LanguageServer::handle_completion(int id, const std::string& uri, int line,
                                              int character) {
    const DocumentState* doc = get_document(uri);
    const std::string word =
        doc != nullptr ? get_word_at(doc->text, line, character, nullptr, nullptr) : "";

    std::vector<LSPCompletionItem> items;
    const bool dotted_word = word.find('.') != std::string::npos;
    for (const LSPCompletionItem& keyword : keyword_items())
        if (word.empty() || starts_with(keyword.label, word) || !dotted_word)
            items.push_back(keyword);
    const std::vector<LSPCompletionItem>& builtins = builtin_items();
    items.insert(items.end(), builtins.begin(), builtins.end());

    std::string_view prefix;
    if (doc != nullptr) {
        if (const std::optional<std::string_view> row = find_line(doc->text, line);
            row && character <= static_cast<int>(row->size()))
            prefix = character < 0 ? *row : row->substr(0, character);
    }
    if (std::optional<std::vector<LSPCompletionItem>> group = member_group(prefix, word))
        items = std::move(*group);

    if (doc != nullptr && doc->program) add_document_items(*doc->program, items);
    return response_json(id, json_array(items));
}

}  // namespace quorvel
