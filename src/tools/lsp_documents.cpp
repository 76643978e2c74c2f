// The document store of the language server: open, change (whole or by ranges) and close
// notifications, the front-end analysis of a document and the diagnostics it publishes.
#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>
#include <utility>

#include "frontend/byte_classes.h"
#include "frontend/diagnostic.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/type_checker.h"
#include "frontend/utf8_text.h"
#include "tools/lsp.h"

namespace quorvel {

namespace {

int severity_of(DiagnosticLevel level) {
    switch (level) {
        case DiagnosticLevel::Error:
            return 1;
        case DiagnosticLevel::Warning:
            return 2;
        default:
            return 3;
    }
}

LSPDiagnostic to_lsp_diagnostic(const Diagnostic& d) {
    LSPDiagnostic out;
    out.range.start = {to_protocol_index(d.span.start.line),
                       to_protocol_index(d.span.start.column)};
    // The end column is taken as it stands (it is already one past the last byte), and every
    // range covers at least one character.
    const int end_column = static_cast<int>(std::min<uint64_t>(d.span.end.column, INT_MAX));
    out.range.end = {to_protocol_index(d.span.end.line),
                     std::max(out.range.start.character + 1, end_column)};
    out.severity = severity_of(d.level);
    out.code = d.code;
    out.source = "quorvel";
    out.message = d.message;
    return out;
}

}  // namespace

void LanguageServer::open_document(const std::string& uri, std::string text, int version) {
    DocumentState doc;
    doc.uri = uri;
    doc.path = uri_to_path(uri);
    doc.text = std::move(text);
    doc.version = version;
    analyze_document(doc);
    DocumentState& stored = documents_[uri] = std::move(doc);
    publish_diagnostics(uri, stored.diagnostics);
}

namespace {

const Value* member(const Value& object, std::string_view key) {
    const ValueMap* members = object.object_value();
    if (members == nullptr) return nullptr;
    const auto found = members->find(key);
    return found == members->end() ? nullptr : &found->second;
}

// The line and character of a protocol position; nothing when either is missing or no Int.
std::optional<std::pair<int64_t, int64_t>> position_of(const Value* position) {
    if (position == nullptr) return std::nullopt;
    const Value* line = member(*position, "line");
    const Value* character = member(*position, "character");
    if (line == nullptr || character == nullptr || line->kind != Value::Kind::Int ||
        character->kind != Value::Kind::Int)
        return std::nullopt;
    return std::pair{line->int_value, character->int_value};
}

// The byte offset of a position, counted as the server counts everywhere: lines end at an LF, a
// CR LF or a lone CR, as the lexer ends them; characters are bytes, on the first line after a
// byte-order mark. A character past its line's end is taken at that end, a line past the last
// at the text's end.
size_t offset_of(std::string_view text, std::pair<int64_t, int64_t> position) {
    size_t start = text.size() - without_utf8_bom(text).size();
    for (int64_t line = 0; line < position.first; ++line) {
        start = next_line_start(text, start);
        if (start == std::string_view::npos) return text.size();
    }
    const size_t end = std::min(find_line_end(text, start), text.size());
    const auto character = static_cast<uint64_t>(std::max<int64_t>(position.second, 0));
    return start + static_cast<size_t>(std::min<uint64_t>(character, end - start));
}

// The document after a notification's changes, applied in order: a change with a range puts
// its text in place of that range, one without is the whole new text. Nothing when no change
// holds a text.
std::optional<std::string> changed_text(std::string text, const LspMessage& message) {
    const Value* changes = message.find({"params", "contentChanges"});
    const ValueArray* list = changes != nullptr ? changes->array_value() : nullptr;
    if (list == nullptr) return std::nullopt;
    bool changed = false;
    for (const Value& change : *list) {
        const Value* new_text = member(change, "text");
        if (new_text == nullptr || new_text->kind != Value::Kind::String) continue;
        const Value* range = member(change, "range");
        const auto start = range ? position_of(member(*range, "start")) : std::nullopt;
        const auto end = range ? position_of(member(*range, "end")) : std::nullopt;
        if (start && end) {
            const size_t from = offset_of(text, *start);
            const size_t to = std::max(from, offset_of(text, *end));
            text.replace(from, to - from, new_text->string_value());
        } else {
            text = new_text->string_value();
        }
        changed = true;
    }
    if (!changed) return std::nullopt;
    return text;
}

}  // namespace

void LanguageServer::handle_text_document_did_open(const LspMessage& message) {
    const std::string uri = message.document_uri();
    if (uri.empty()) return;
    std::string text = message.string_at({"params", "textDocument", "text"}).value_or("");
    open_document(uri, std::move(text), message.int_at({"params", "textDocument", "version"}, 1));
}

void LanguageServer::handle_text_document_did_change(const LspMessage& message) {
    const std::string uri = message.document_uri();
    if (uri.empty()) return;
    DocumentState* doc = get_document(uri);
    std::optional<std::string> text = changed_text(doc ? doc->text : std::string(), message);
    if (!text) return;
    if (doc == nullptr) {
        open_document(uri, std::move(*text),
                      message.int_at({"params", "textDocument", "version"}, 1));
        return;
    }
    doc->text = std::move(*text);
    doc->version = message.int_at({"params", "textDocument", "version"}, doc->version + 1);
    analyze_document(*doc);
    publish_diagnostics(uri, doc->diagnostics);
}

void LanguageServer::handle_text_document_did_close(const LspMessage& message) {
    const std::string uri = message.document_uri();
    if (uri.empty()) return;
    publish_diagnostics(uri, {});
    documents_.erase(uri);
}

// A lexical error stops before parsing and a syntax error before type checking.
void LanguageServer::analyze_document(DocumentState& doc) {
    doc.diagnostics.clear();
    doc.tokens.clear();
    doc.program.reset();
    doc.parses = false;
    SourceManager sources;
    sources.add_file(doc.path, doc.text);
    DiagnosticEngine engine(sources, false);
    Lexer lexer(doc.text, doc.path, engine, false);
    doc.tokens = lexer.tokenize();
    if (engine.error_count == 0) {
        Parser parser(doc.tokens, engine);
        doc.program = parser.parse_program();
        doc.parses = doc.program && engine.error_count == 0;
        if (doc.parses) {
            TypeChecker checker(engine);
            checker.check(*doc.program);
        }
    }
    doc.diagnostics.reserve(engine.diagnostics.size());
    for (const Diagnostic& d : engine.diagnostics) doc.diagnostics.push_back(to_lsp_diagnostic(d));
}

void LanguageServer::publish_diagnostics(const std::string& uri,
                                         const std::vector<LSPDiagnostic>& diagnostics) {
    send_notification(
        "textDocument/publishDiagnostics",
        "{\"uri\":" + json_string(uri) + ",\"diagnostics\":" + json_array(diagnostics) + "}");
}

}  // namespace quorvel
