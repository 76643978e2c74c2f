// The document store of the language server: open, change and close notifications, the
// front-end analysis of a document and the diagnostics it publishes.
#include <algorithm>
#include <climits>

#include "frontend/diagnostic.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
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

// The whole new text of a change: with full synchronisation every content change holds the
// whole text, and they apply in order, so the last one with a text is the document.
std::optional<std::string> changed_text(const LspMessage& message) {
    const Value* changes = message.find({"params", "contentChanges"});
    const ValueArray* list = changes != nullptr ? changes->array_value() : nullptr;
    if (list == nullptr) return std::nullopt;
    for (auto change = list->rbegin(); change != list->rend(); ++change) {
        const ValueMap* members = change->object_value();
        if (members == nullptr) continue;
        const auto text = members->find("text");
        if (text != members->end() && text->second.kind == Value::Kind::String)
            return text->second.string_value();
    }
    return std::nullopt;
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
    std::optional<std::string> text = changed_text(message);
    if (!text) return;
    DocumentState* doc = get_document(uri);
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
