// The language server: one synchronous loop over framed JSON-RPC messages on a pair of
// streams, the store of open documents with their last analysis, and the request handlers.
// Handlers take and give positions in the unit agreed at initialize and work in bytes within
// (tools/lsp_positions.h).
// Ordered: DocumentState, then LanguageServer by area: transport and lifecycle (lsp.cpp),
// documents and diagnostics (lsp_documents.cpp), completion and the word finder
// (lsp_completion.cpp), hover, definition, references, symbols, formatting (lsp_navigation.cpp).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "frontend/ast.h"
#include "frontend/token.h"
#include "tools/lsp_positions.h"
#include "tools/lsp_protocol.h"

namespace quorvel {

// One open document and what its last analysis left.
struct DocumentState {
    std::string uri;   // decoded from the message
    std::string path;  // the analysis's file name; never opened
    std::string text;
    int version = 0;
    std::vector<Token> tokens;
    std::shared_ptr<Program> program;  // null when the lexer reported an error
    bool parses = false;               // neither the lexer nor the parser reported an error
    std::vector<LSPDiagnostic> diagnostics;
};

// "fn name(a, b)": a user function's parameter names, no types; completion shows it.
std::string function_signature(const FnDeclStmt& fn);
// "fn name(a: Int, b) -> Int": the declaration as written, annotations included; hover shows it.
std::string function_declaration(const FnDeclStmt& fn);

class LanguageServer {
  public:
    // A message body longer than this is read and discarded, never held: it bounds the memory
    // that one length header can make the server take (64 MiB is far beyond any source file).
    static constexpr uint64_t kMaxMessageBytes = uint64_t{64} << 20;
    // Bytes of one header line that are kept; the rest of a longer line is discarded, as no
    // header that the server reads comes near it.
    static constexpr size_t kMaxHeaderLineBytes = 4096;

    LanguageServer(std::istream& in, std::ostream& out);
    ~LanguageServer();
    LanguageServer(const LanguageServer&) = delete;
    LanguageServer& operator=(const LanguageServer&) = delete;

    // --- transport, dispatch and lifecycle ---
    // Reads and answers messages until "exit" or the end of the input; the status the process
    // ends with: 1 for an exit without a shutdown before it, otherwise 0.
    int run();
    void process_message(const std::string& message);
    void send_response(const std::string& body);
    void send_notification(const std::string& method, const std::string& params);
    std::string handle_initialize(const RequestId& id, const LspMessage& message);
    std::string handle_shutdown(const RequestId& id);
    // Ends the read loop; the status is 1 when no shutdown came before.
    void handle_exit();
    static std::string uri_to_path(const std::string& uri);
    static std::string path_to_uri(const std::string& path);
    void set_workspace_root(const std::string& path);
    const std::string& workspace_root() const { return workspace_root_; }
    bool is_initialized() const { return initialized_; }
    bool is_shutdown() const { return shutdown_; }
    PositionEncoding position_encoding() const { return encoding_; }
    DocumentState* get_document(const std::string& uri);

    // --- documents and diagnostics ---
    void handle_text_document_did_open(const LspMessage& message);
    void handle_text_document_did_change(const LspMessage& message);
    void handle_text_document_did_close(const LspMessage& message);
    void analyze_document(DocumentState& doc);
    void publish_diagnostics(const std::string& uri, const std::vector<LSPDiagnostic>& diagnostics);

    // --- completion ---
    // The word at a 0-based line and byte column: dots join it on the left only. Stores its
    // start and end (bytes) within the line when the pointers are set and the line exists.
    static std::string get_word_at(const std::string& text, int line, int character, int* start,
                                   int* end);
    std::string handle_completion(const RequestId& id, const std::string& uri, int line,
                                  int character);

    // --- hover, definition, references, symbols, formatting ---
    std::string handle_hover(const RequestId& id, const std::string& uri, int line, int character);
    std::string handle_definition(const RequestId& id, const std::string& uri, int line,
                                  int character);
    std::string handle_references(const RequestId& id, const std::string& uri, int line,
                                  int character);
    std::string handle_document_symbol(const RequestId& id, const std::string& uri);
    std::string handle_workspace_symbol(const RequestId& id, const std::string& query);
    std::string handle_formatting(const RequestId& id, const std::string& uri);

  private:
    bool read_line(std::string& line);
    void discard_bytes(uint64_t count);
    void open_document(const std::string& uri, std::string text, int version);
    // The lines of a text read in the unit agreed at initialize.
    TextPositions positions_of(const std::string& text) const { return {text, encoding_}; }

    std::istream& in_;
    std::ostream& out_;
    bool initialized_ = false;
    bool shutdown_ = false;  // a shutdown request came: only exit is served now
    bool exited_ = false;    // an exit notification came: the loop ends
    int exit_status_ = 0;
    PositionEncoding encoding_ = PositionEncoding::Utf16;
    std::string workspace_root_;
    std::unordered_map<std::string, DocumentState> documents_;
};

}  // namespace quorvel
