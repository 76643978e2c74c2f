// The document store of the language server: open, change (whole or by ranges, a range that
// names no place of the text refused) and close notifications, the front-end analysis of a
// document and the diagnostics it publishes.
#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "frontend/diagnostic.h"
#include "frontend/source_file.h"
#include "frontend/type_checker.h"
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

LSPDiagnostic to_lsp_diagnostic(const Diagnostic& d, const TextPositions& positions) {
    LSPDiagnostic out;
    out.range = positions.to_protocol(d.span.start, d.span.end);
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

// The byte offset of one end of a change's range, or why it names no place of the text.
std::optional<size_t> change_offset(const TextPositions& positions, const Value* range,
                                    std::string_view end, std::string& problem) {
    const auto position = range != nullptr ? position_of(member(*range, end)) : std::nullopt;
    if (!position) {
        problem = "its range has no " + std::string(end) + " position";
        return std::nullopt;
    }
    const TextPlace place = positions.to_bytes(position->first, position->second);
    if (!place.problem.empty()) {
        problem = "its range's " + std::string(end) + ": " + place.problem;
        return std::nullopt;
    }
    return place.offset;
}

// The document after a notification's changes, applied in order: a change with a range puts
// its text in place of that range, one without is the whole new text. No text when no change
// holds one, or when a range names no place of the text (a line past the end, a count that
// splits a character, a document not open and given no whole text before): then none of the
// changes is applied, and `problem` says why.
struct ChangedText {
    std::optional<std::string> text;
    std::string problem;
};

ChangedText changed_text(std::optional<std::string> current, const LspMessage& message,
                         PositionEncoding encoding) {
    const Value* changes = message.find({"params", "contentChanges"});
    const ValueArray* list = changes != nullptr ? changes->array_value() : nullptr;
    if (list == nullptr) return {};
    bool changed = false;
    for (size_t i = 0; i < list->size(); ++i) {
        const Value& change = (*list)[i];
        const Value* new_text = member(change, "text");
        if (new_text == nullptr || new_text->kind != Value::Kind::String) continue;
        const Value* range = member(change, "range");
        if (range == nullptr || range->kind == Value::Kind::Nil) {
            current = new_text->string_value();
            changed = true;
            continue;
        }
        if (!current)
            return {std::nullopt, "change " + std::to_string(i + 1) +
                                      ": the document is not open, so its range names no text"};
        std::string& text = *current;
        const TextPositions positions(text, encoding);
        std::string problem;
        const std::optional<size_t> from = change_offset(positions, range, "start", problem);
        const std::optional<size_t> to =
            from ? change_offset(positions, range, "end", problem) : std::nullopt;
        if (!to) return {std::nullopt, "change " + std::to_string(i + 1) + ": " + problem};
        const size_t until = std::max(*from, *to);
        text.replace(*from, until - *from, new_text->string_value());
        changed = true;
    }
    if (!changed) return {};
    return {std::move(current), {}};
}

// The protocol's message type of an error.
constexpr int kErrorMessage = 1;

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
    ChangedText changed = changed_text(doc ? std::optional<std::string>(doc->text) : std::nullopt,
                                       message, encoding_);
    if (!changed.problem.empty()) {
        // The editor and the server now disagree on the text, so the editor is told.
        send_notification(
            "window/logMessage",
            "{\"type\":" + std::to_string(kErrorMessage) + ",\"message\":" +
                json_string("textDocument/didChange of " + uri +
                            " not applied, the document stays as it was: " + changed.problem) +
                "}");
        return;
    }
    std::optional<std::string>& text = changed.text;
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

// The text goes the road that check, run and fmt take (frontend/source_file.h), so it gets
// their diagnostics; a type check follows only when that road left no error.
void LanguageServer::analyze_document(DocumentState& doc) {
    doc.diagnostics.clear();
    doc.tokens.clear();
    doc.program.reset();
    doc.parses = false;
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    ParsedText parsed = lex_and_parse(doc.text, doc.path, engine, LexErrors::Stop, &doc.tokens);
    doc.program = std::move(parsed.program);
    doc.parses = parsed.clean;
    if (doc.parses) {
        TypeChecker checker(engine);
        checker.check(*doc.program);
    }
    const TextPositions positions = positions_of(doc.text);
    doc.diagnostics.reserve(engine.diagnostics.size());
    for (const Diagnostic& d : engine.diagnostics)
        doc.diagnostics.push_back(to_lsp_diagnostic(d, positions));
}

void LanguageServer::publish_diagnostics(const std::string& uri,
                                         const std::vector<LSPDiagnostic>& diagnostics) {
    send_notification(
        "textDocument/publishDiagnostics",
        "{\"uri\":" + json_string(uri) + ",\"diagnostics\":" + json_array(diagnostics) + "}");
}

}  // namespace quorvel
