// Hover, definition, references, document and workspace symbols, and whole-document formatting
// of the language server. All of them read the top-level statements or the tokens of a
// document's last analysis and change nothing. Ordered as the list above.
#include <algorithm>
#include <string_view>

#include "frontend/byte_classes.h"
#include "frontend/diagnostic.h"
#include "tools/formatter.h"
#include "tools/lsp.h"
#include "tools/lsp_library.h"

namespace quorvel {

namespace {

// Symbol kinds of the protocol.
constexpr int kModuleSymbol = 2;
// These two numbers are the protocol's SymbolKind values for a function and a variable, and go
// into the replies unchanged, so they cannot be renumbered.
constexpr int kFunctionSymbol = 12;
constexpr int kVariableSymbol = 13;
// Outline ranges end at this character to stand for the end of the line.
constexpr int kLineEndCharacter = 999;

// Puts the signature in a fenced code block and the description below it as ordinary markdown,
// where backticks in a summary still mark code. The newline before the closing fence is needed, as
// a fence counts only at the start of a line.
std::string markdown(std::string_view signature, std::string_view description) {
    std::string out = "```quorvel\n";
    out += signature;
    out += "\n```\n";
    out += description;
    return out;
}

struct FixedHover {
    std::string_view word;
    std::string_view signature;
    std::string_view description;
};

// These words are compared whole and after the built-ins, so a built-in row of the same name would
// win.
constexpr FixedHover kFixedHovers[] = {
    {"let", "keyword let", "Declares a local or module-level variable with type inference."},
    {"fn", "keyword fn", "Declares a named function with parameters and return statements."},
};

// The text of a global built-in, from its row; the fixed text of a word; or the text of a
// module member that the word names in full ("fs.read_text", "std.math.pi"); nothing for any
// other word.
std::optional<std::string> library_hover(std::string_view word) {
    // Built-ins are tried first because their names need no module. The views passed on are copied
    // into the result by `markdown`.
    if (const BuiltinSpec* builtin = find_builtin(word))
        return markdown(builtin_signature(*builtin), builtin_text(*builtin).summary);
    for (const FixedHover& entry : kFixedHovers)
        if (word == entry.word) return markdown(entry.signature, entry.description);
    // The last dot separates the member: "std.math.pi" gives "std.math" and "pi", where a split at
    // the first dot would give "std" and "math.pi" and find nothing. A word without a dot, such as
    // a module's name alone, has no text here.
    const size_t dot = word.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const LibraryModule* module = find_library_module(word.substr(0, dot));
    if (module == nullptr) return std::nullopt;
    // With a dot at the end of the word the member name is empty, which substr permits and which
    // no row matches.
    const LibraryMember* member = find_library_member(*module, word.substr(dot + 1));
    if (member == nullptr) return std::nullopt;
    return markdown(member_signature(*module, *member), member->summary);
}

// The hover text of the first top-level function or let statement named `word`, if any.
std::optional<std::string> declaration_hover(const Program& program, std::string_view word,
                                             std::string_view file) {
    std::string where = "`";
    where += file;
    where += "`.";
    for (const StmtPtr& statement : program.statements) {
        // The cast gives null for statements of other types, so the name is read only from a
        // function. Statements are tried in source order and the first match of either type wins;
        // names declared inside function bodies are not searched.
        if (const auto* fn = dynamic_cast<const FnDeclStmt*>(statement.get());
            fn && fn->name == word)
            return markdown(function_declaration(*fn), "User function declared in " + where);
        if (const auto* let = dynamic_cast<const LetStmt*>(statement.get());
            let && let->name == word)
            return markdown("let " + let->name, "Variable in " + where);
    }
    return std::nullopt;
}

// The first top-level function or let statement named `word`: its span and name.
const Stmt* find_declaration(const Program& program, std::string_view word,
                             const std::string** name) {
    // The statement returned and the string that `*name` points to both belong to `program`, so
    // they are good only while it lives. `*name` is written only on a match, and `name` itself
    // must not be null.
    for (const StmtPtr& statement : program.statements) {
        if (const auto* fn = dynamic_cast<const FnDeclStmt*>(statement.get());
            fn && fn->name == word) {
            *name = &fn->name;
            return fn;
        }
        if (const auto* let = dynamic_cast<const LetStmt*>(statement.get());
            let && let->name == word) {
            *name = &let->name;
            return let;
        }
    }
    return nullptr;
}

// Keeps what follows the last '/': "src/app/main" becomes "main", and a path without a slash is
// returned whole.
std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A range on one line from a front-end location, as long as `text` (an empty text shows one
// character, as every range does).
LSPRange range_from(const TextPositions& positions, const SourceLocation& start,
                    std::string_view text) {
    if (text.empty()) return positions.to_protocol(start, start);
    // The start is converted from the front end's location, and the length is counted in units of
    // the same encoding, not in bytes. A name of 5 units starting at character 4 ends at character
    // 9.
    const LSPPosition from = positions.to_protocol(start);
    return {from, {from.line, from.character + count_units(text, positions.encoding())}};
}

// Works on its own copy of the text. Bytes outside 'A' to 'Z' stay as they are, so the bytes of
// non-ASCII letters pass through and such letters match only in the same case.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string empty_array_response(const RequestId& id) {
    return response_json(id, "[]");
}

}  // namespace

// Converts the client's position to a byte column, takes the word there and looks it up in the
// library, then among the document's own declarations. An unknown document, an empty word or a
// word without a text gives a null result.
std::string LanguageServer::handle_hover(const RequestId& id, const std::string& uri, int line,
                                         int character) {
    const DocumentState* doc = get_document(uri);
    if (doc == nullptr) return null_response(id);
    const TextPositions positions = positions_of(doc->text);
    const auto column = static_cast<int>(positions.to_bytes(line, character).column);
    int start = 0;
    int end = 0;
    const std::string word = get_word_at(doc->text, line, column, &start, &end);
    if (word.empty()) return null_response(id);
    LSPHover hover;
    hover.has_range = true;
    // The word's bounds are in bytes, the client's positions in units of the agreed encoding, so
    // they are converted back before they are sent.
    hover.range = {positions.to_protocol(static_cast<size_t>(line), static_cast<size_t>(start)),
                   positions.to_protocol(static_cast<size_t>(line), static_cast<size_t>(end))};
    // The library's texts come first, so a document's own print does not hide the built-in.
    std::optional<std::string> text = library_hover(word);
    // The library needs no program, so its hovers work even when the document has none.
    if (!text && doc->program)
        text = declaration_hover(*doc->program, word, file_name_of(doc->path));
    if (!text) return null_response(id);
    hover.contents = std::move(*text);
    return response_json(id, hover.to_json());
}

// Looks only in the document the request names, and only among its top-level declarations. A
// library name that the document does not declare gives a null result.
std::string LanguageServer::handle_definition(const RequestId& id, const std::string& uri, int line,
                                              int character) {
    const DocumentState* doc = get_document(uri);
    if (doc == nullptr || !doc->program) return null_response(id);
    const TextPositions positions = positions_of(doc->text);
    const auto column = static_cast<int>(positions.to_bytes(line, character).column);
    const std::string word = get_word_at(doc->text, line, column, nullptr, nullptr);
    if (word.empty()) return null_response(id);
    const std::string* name = nullptr;
    const Stmt* target = find_declaration(*doc->program, word, &name);
    if (target == nullptr) return null_response(id);
    // The range starts at the keyword and is as long as the name.
    const LSPLocation location{uri, range_from(positions, target->span.start, *name)};
    return response_json(id, location.to_json());
}

// Reads tokens and not the program, so it also answers for a document without one. The match is by
// spelling, with no regard to scope: the declaration is in the list, and so are locals of the same
// name.
std::string LanguageServer::handle_references(const RequestId& id, const std::string& uri, int line,
                                              int character) {
    const DocumentState* doc = get_document(uri);
    if (doc == nullptr) return empty_array_response(id);
    const TextPositions positions = positions_of(doc->text);
    const auto column = static_cast<int>(positions.to_bytes(line, character).column);
    const std::string word = get_word_at(doc->text, line, column, nullptr, nullptr);
    if (word.empty()) return empty_array_response(id);
    std::vector<LSPLocation> locations;
    for (const Token& token : doc->tokens)
        if (token.lexeme == word)
            locations.push_back({uri, range_from(positions, token.span.start, token.lexeme)});
    return response_json(id, json_array(locations));
}

std::string LanguageServer::handle_document_symbol(const RequestId& id, const std::string& uri) {
    const DocumentState* doc = get_document(uri);
    if (doc == nullptr || !doc->program) return empty_array_response(id);
    const TextPositions positions = positions_of(doc->text);
    std::vector<LSPDocumentSymbol> symbols;
    for (const StmtPtr& statement : doc->program->statements) {
        const int first_line = to_protocol_index(statement->span.start.line);
        // The protocol takes a character past the end of a line as the line's end, so the real
        // length need not be known.
        const LSPRange line_range{{first_line, 0}, {first_line, kLineEndCharacter}};
        if (const auto* fn = dynamic_cast<const FnDeclStmt*>(statement.get())) {
            // The maximum keeps the range from ending before it starts, should a span's end lie on
            // an earlier line.
            const int last_line = std::max(first_line, to_protocol_index(statement->span.end.line));
            symbols.push_back({fn->name,
                               "fn (" + std::to_string(fn->params.size()) + " params)",
                               kFunctionSymbol,
                               {{first_line, 0}, {last_line, kLineEndCharacter}},
                               range_from(positions, statement->span.start, fn->name),
                               {}});
        } else if (const auto* let = dynamic_cast<const LetStmt*>(statement.get())) {
            symbols.push_back({let->name,
                               "let",
                               kVariableSymbol,
                               line_range,
                               range_from(positions, statement->span.start, let->name),
                               {}});
        } else if (const auto* import = dynamic_cast<const ImportStmt*>(statement.get())) {
            // The whole line serves as both ranges, which meets the protocol's rule that the
            // selection lies within the full range.
            symbols.push_back(
                {import->module, "import", kModuleSymbol, line_range, line_range, {}});
        }
    }
    return response_json(id, json_array(symbols));
}

// Matches the query anywhere in a name, ignoring ASCII case: "tot" finds "SubTotal". An empty
// query is found in any text, so it lists all named functions and variables.
std::string LanguageServer::handle_workspace_symbol(const RequestId& id, const std::string& query) {
    const std::string needle = lower_ascii(query);
    std::string result = "[";
    bool first = true;
    auto add = [&](const std::string& name, int kind, const DocumentState& doc,
                   const Stmt& statement) {
        if (name.empty() || lower_ascii(name).find(needle) == std::string::npos) return;
        const int line = to_protocol_index(statement.span.start.line);
        const LSPRange range{{line, 0}, {line, count_units(name, encoding_)}};
        // The flag, not the loop index, decides on the comma, because skipped names and documents
        // must leave no stray one in the array.
        if (!first) result += ',';
        first = false;
        result += "{\"name\":" + json_string(name) + ",\"kind\":" + std::to_string(kind) +
                  ",\"location\":" + LSPLocation{doc.uri, range}.to_json() + "}";
    };
    // Covers the documents the server holds, in the container's order and then in source order.
    // Those without a program are passed over, and imports are not listed.
    for (const auto& [uri, doc] : documents_) {
        if (!doc.program) continue;
        for (const StmtPtr& statement : doc.program->statements) {
            if (const auto* fn = dynamic_cast<const FnDeclStmt*>(statement.get()))
                add(fn->name, kFunctionSymbol, doc, *statement);
            else if (const auto* let = dynamic_cast<const LetStmt*>(statement.get()))
                add(let->name, kVariableSymbol, doc, *statement);
        }
    }
    result += ']';
    return response_json(id, result);
}

std::string LanguageServer::handle_formatting(const RequestId& id, const std::string& uri) {
    const DocumentState* doc = get_document(uri);
    // As the fmt command: text that does not parse is left as it is.
    if (doc == nullptr || !doc->parses) return empty_array_response(id);
    const std::string formatted = Formatter::format_source(doc->text);
    // Text already in its formatted form gets no edit, which spares the client a change that
    // alters nothing.
    if (formatted == doc->text) return empty_array_response(id);
    // The edit ends one line past the text's last line, so it replaces the whole document.
    size_t lines = 1;
    for (size_t at = next_line_start(doc->text, 0); at != std::string::npos;
         at = next_line_start(doc->text, at))
        ++lines;
    return response_json(
        id, "[{\"range\":{\"start\":{\"line\":0,\"character\":0},\"end\":{\"line\":" +
                std::to_string(lines) + ",\"character\":0}},\"newText\":" + json_string(formatted) +
                "}]");
}

}  // namespace quorvel
