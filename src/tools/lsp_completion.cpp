// Completion of the language server and the word finder that hover, definition and references
// share. Every name offered comes from a table the system runs: the lexer's keywords, the
// built-in table, the library's modules (tools/lsp_library.h). After a dot only what can follow
// it is offered: a module's members. Ordered: lines and words, the fixed items (keywords,
// built-ins, what follows a dot), the document's own items and the texts of its functions, the
// request.
#include <optional>
#include <string_view>
#include <utility>

#include "frontend/builtins.h"
#include "frontend/byte_classes.h"
#include "frontend/token.h"
#include "tools/lsp.h"
#include "tools/lsp_library.h"

namespace quorvel {

namespace {

// --- lines and words ---

// Line `line` (0-based) of the text, without its line end (LF, CR LF or a lone CR, as the lexer
// ends lines); a leading byte-order mark is a character of the first line, as the editor counts
// it. A text ending in a line end has no line after it.
std::optional<std::string_view> find_line(std::string_view text, int line) {
    if (line < 0) return std::nullopt;
    size_t start = 0;
    for (int i = 0; i < line; ++i) {
        start = next_line_start(text, start);
        if (start == std::string_view::npos) return std::nullopt;
    }
    if (start >= text.size()) return std::nullopt;
    const size_t end = find_line_end(text, start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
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

// What may follow "QUALIFIER.": the module list after "std", a library module's members after
// its name (with or without "std."), and nothing after any other name, whose members are not
// known without running the program. Globals, keywords and the document's names never follow a
// dot.
std::vector<LSPCompletionItem> items_after_dot(std::string_view qualifier) {
    if (qualifier == "std") return module_items();
    if (const LibraryModule* module = find_library_module(qualifier)) return member_items(*module);
    return {};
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

// "fn name(a, b)", with the annotations as the declaration writes them when `annotated`.
std::string fn_header(const FnDeclStmt& fn, bool annotated) {
    std::string out = "fn " + fn.name + "(";
    for (size_t i = 0; i < fn.params.size(); ++i) {
        if (i > 0) out += ", ";
        out += fn.params[i].name;
        if (annotated && !fn.params[i].type_annotation.empty())
            out += ": " + fn.params[i].type_annotation;
    }
    out += ')';
    if (annotated && !fn.return_type.empty()) out += " -> " + fn.return_type;
    return out;
}

}  // namespace

std::string function_signature(const FnDeclStmt& fn) {
    return fn_header(fn, false);
}

std::string function_declaration(const FnDeclStmt& fn) {
    return fn_header(fn, true);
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

std::string LanguageServer::handle_completion(const RequestId& id, const std::string& uri, int line,
                                              int character) {
    const DocumentState* doc = get_document(uri);
    std::string word;
    if (doc != nullptr) {
        const auto column =
            static_cast<int>(positions_of(doc->text).to_bytes(line, character).column);
        word = get_word_at(doc->text, line, column, nullptr, nullptr);
    }

    // Dots join the word only left of the cursor, so its last dot is the one the cursor follows.
    if (const size_t dot = word.rfind('.'); dot != std::string::npos)
        return response_json(id,
                             json_array(items_after_dot(std::string_view(word).substr(0, dot))));

    std::vector<LSPCompletionItem> items = keyword_items();
    const std::vector<LSPCompletionItem>& builtins = builtin_items();
    items.insert(items.end(), builtins.begin(), builtins.end());
    if (doc != nullptr && doc->program) add_document_items(*doc->program, items);
    return response_json(id, json_array(items));
}

}  // namespace quorvel
