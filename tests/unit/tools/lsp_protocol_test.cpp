// The language server's wire text: the message reader, escaping, the records' JSON, the word
// finder, URIs, and the server driven through its streams.
#include "tools/lsp_protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "frontend/diagnostic.h"
#include "tools/lsp.h"

namespace quorvel {
namespace {

// Members are found by their path whatever the layout, the key order or the escapes; a
// key's name inside another string, or at another depth, is not the member.
TEST(LspReaders, MembersByPath) {
    // Each row holds one message and what four lookups on it must return. A member that is absent,
    // or of another type, shows as the lookup's fallback, so a row states its fallbacks as well as
    // its values.
    struct Case {
        std::string message;
        std::string method;
        int id;
        std::string uri;
        // The fallback here is -9 rather than 0, so that a line really given as 0 (the -0 row) can
        // be told from a line that is missing or is a string.
        int line;
    };
    // The numeric rows fix the int range: 2147483648 is one above INT_MAX and falls back to -1,
    // while -2147483648 still fits. 4.0 falls back too, since only integer notation counts. Zero
    // bytes after a complete object are ignored, but an object without its closing brace yields no
    // member at all, not even those that stand before the break.
    const Case cases[] = {
        {R"({"method":"m","id":3,"params":{"textDocument":{"uri":"u"},"position":{"line":4}}})",
         "m", 3, "u", 4},
        {"{ \"method\" : \"m\" ,\n  \"id\" :\t3,\r\n \"params\": {\"position\": {\"line\": 4},"
         " \"textDocument\": {\"uri\": \"u\"}}}",
         "m", 3, "u", 4},
        {R"({"params":{"textDocument":{"uri":"a\"b\\c\/d\u00e9"}},"id":1,"method":"te\u0078t"})",
         "text", 1, "a\"b\\c/d\xc3\xa9", -9},
        {R"({"params":{"text":"\"method\":\"no\",\"id\":9","uri":"u"},"id":2})", "", 2, "", -9},
        {R"({"method":"m","id":"s1"})", "m", -1, "", -9},  // a string id reads as -1
        {R"({"method":"m","id":2147483648})", "m", -1, "", -9},
        {R"({"method":"m","id":-2147483648})", "m", INT_MIN, "", -9},
        {R"({"method":"m","id":4.0})", "m", -1, "", -9},
        {R"({"method":7,"id":null})", "", -1, "", -9},
        {R"({"method":"m","id":5,"params":{"position":{"line":"4"}}})", "m", 5, "", -9},
        {R"({"method":"m","id":5,"params":{"position":{"line":-0}}})", "m", 5, "", 0},
        {R"({"method":"m","id":5})" + std::string(3, '\0'), "m", 5, "", -9},  // body cut short
        {R"({"method":"m","id":5)", "", -1, "", -9},                          // not JSON
        {R"(["method","m"])", "", -1, "", -9},
        {"", "", -1, "", -9},
    };
    for (const Case& c : cases) {
        const LspMessage message(c.message);
        // value_or folds a missing method into the empty string, so a row with "" accepts a method
        // that is absent or is no string, such as 7.
        EXPECT_EQ(message.string_at({"method"}).value_or(""), c.method) << c.message;
        EXPECT_EQ(message.int_at({"id"}, -1), c.id) << c.message;
        EXPECT_EQ(message.document_uri(), c.uri) << c.message;
        EXPECT_EQ(message.int_at({"params", "position", "line"}, -9), c.line) << c.message;
    }
}

// Every string written is escaped and valid UTF-8: bytes that start no character become
// U+FFFD, whole characters stay as they are.
TEST(LspReaders, JsonStringIsEscapedUtf8) {
    // The text is raw bytes, while the expected value is the complete JSON token with its
    // surrounding quotes.
    struct Case {
        std::string text, expected;
    };
    // Replacement goes byte by byte, each bad byte giving EF BF BD. ED A0 80 would encode the
    // surrogate U+D800, which UTF-8 forbids, so it yields three replacements; the overlong C0 AF
    // yields two. The last row passes a length of 1 because a string built from the bare literal
    // would stop at the zero byte and be empty.
    const Case cases[] = {
        {"a\"b\\c\n", R"("a\"b\\c\n")"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"\xc3", "\"\xef\xbf\xbd\""},
        {"x\xff\xfey", "\"x\xef\xbf\xbd\xef\xbf\xbdy\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {std::string("\0", 1), R"("\u0000")"},
    };
    for (const Case& c : cases) EXPECT_EQ(json_string(c.text), c.expected) << c.text;
}

TEST(LspReaders, EscapeKeepsHighBytesAndSlash) {
    // The length 13 must match the number of bytes in the literal, counting each hex escape as one
    // byte; change it together with the text.
    EXPECT_EQ(escape_json(std::string("\t\x01\x7f\xc3\xa9/\"\\\b\f\r\n\x1b", 13)),
              "\\t\\u0001\x7f\xc3\xa9/\\\"\\\\\\b\\f\\r\\n\\u001b");
}

TEST(LspRecords, Json) {
    // The extra parentheses around the braced value are needed: the preprocessor does not treat
    // braces as grouping, so the comma in {3, 14} would otherwise split the macro's arguments.
    EXPECT_EQ((LSPPosition{3, 14}.to_json()), R"({"line":3,"character":14})");
    // Negative numbers are written as they are; the record does not clamp them.
    EXPECT_EQ((LSPPosition{-1, 0}.to_json()), R"({"line":-1,"character":0})");
    EXPECT_EQ((LSPRange{{0, 4}, {0, 9}}.to_json()),
              R"({"start":{"line":0,"character":4},"end":{"line":0,"character":9}})");
    // The uri goes through the escaping, so its quote comes out as \", and a default range is
    // written out as four zeros rather than left out.
    EXPECT_EQ(
        (LSPLocation{R"(file:///a"b)", {}}.to_json()),
        R"({"uri":"file:///a\"b","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}}})");

    // The records are filled by position, so reordering their fields changes what these tests
    // build. With both strings empty, "source" is still written, but "code" is left out entirely.
    LSPDiagnostic d{{}, 1, "", "", "say \"hi\"\\\n"};
    EXPECT_EQ(d.to_json(), R"({"range":)" + LSPRange{}.to_json() +
                               R"(,"severity":1,"source":"","message":"say \"hi\"\\\n"})");
    // Once set, the code appears between severity and source; the search string spans all three to
    // fix that order.
    d.code = "QV1002";
    EXPECT_NE(d.to_json().find(R"("severity":1,"code":"QV1002","source")"), std::string::npos);

    // A completion item leaves out its empty strings instead of writing them as "", so only label
    // and kind remain here.
    EXPECT_EQ((LSPCompletionItem{"print", 3, "", "", ""}.to_json()),
              R"({"label":"print","kind":3})");
    // Documentation is not written as a plain string but as an object with its kind, markdown, and
    // its value.
    EXPECT_EQ(
        (LSPCompletionItem{"print", 3, "", "Prints.", ""}.to_json()),
        R"({"label":"print","kind":3,"documentation":{"kind":"markdown","value":"Prints."}})");
    // With the last field false the hover writes no range, although the record holds a default
    // one.
    EXPECT_EQ((LSPHover{"x", {}, false}.to_json()),
              R"({"contents":{"kind":"markdown","value":"x"}})");

    // The empty detail and the empty list of children are both left out of the leaf's JSON,
    // whereas the two ranges are written even when they are all zeros.
    LSPDocumentSymbol leaf{"c", "", 13, {}, {}, {}};
    const std::string range = LSPRange{}.to_json();
    EXPECT_EQ(leaf.to_json(),
              R"({"name":"c","kind":13,"range":)" + range + R"(,"selectionRange":)" + range + "}");
    LSPDocumentSymbol parent{"p", "d", 12, {}, {}, {leaf, leaf}};
    // The two children start out equal; renaming the second makes the comparison below notice if
    // they are written in the wrong order.
    parent.children[1].name = "e";
    EXPECT_EQ(parent.to_json(), R"({"name":"p","detail":"d","kind":12,"range":)" + range +
                                    R"(,"selectionRange":)" + range + R"(,"children":[)" +
                                    leaf.to_json() + "," + parent.children[1].to_json() + "]}");
    // Children belong to their symbol by value: renaming a child of the copy must leave the
    // original's child "c" alone.
    LSPDocumentSymbol copy = parent;
    copy.children[0].name = "changed";
    EXPECT_EQ(parent.children[0].name, "c");
}

TEST(LspWords, GetWordAt) {
    struct Case {
        std::string text;
        int line, character;
        std::string word;
        // Offsets count from the start of the line, not of the text, and the end is exclusive:
        // "two" on the second line is 0 to 3.
        int start, end;  // -1: left untouched
    };
    // A cursor just behind a word still finds it: offset 6 in "a_b1.c d" is the space, yet gives
    // "a_b1.c". Dotted names grow to the left only: on the s of "math.sqrt" the word is the whole
    // name, 4 to 13, but on "math" it stops at the dot, 4 to 8. Characters outside the line are
    // clamped, -5 to the start and 99 to the end, while a line outside the text finds nothing.
    const Case cases[] = {
        {"a_b1.c d", 0, 5, "a_b1.c", 0, 6},
        {"a_b1.c d", 0, 6, "a_b1.c", 0, 6},
        {"a_b1.c d", 0, 7, "d", 7, 8},
        {"x = math.sqrt(2)", 0, 9, "math.sqrt", 4, 13},
        {"x = math.sqrt(2)", 0, 6, "math", 4, 8},
        {"abc", 0, -5, "abc", 0, 3},
        {"abc def", 0, 99, "def", 4, 7},
        {"one\ntwo\n", 1, 1, "two", 0, 3},
        {"one\ntwo\n", 2, 0, "", -1, -1},  // no line after the final line feed
        {"one\ntwo", 1, 3, "two", 0, 3},   // a last line without a line feed
        {"one", -1, 0, "", -1, -1},
        {"", 0, 0, "", -1, -1},
        {"caf\xc3\xa9x", 0, 5, "x", 5, 6},  // bytes above 127 are no letters
        {"a\r\nb", 0, 1, "a", 0, 1},
    };
    for (const Case& c : cases) {
        // Both offsets are set anew for each row, so a -1 left over proves that the call did not
        // write to them when it found no word.
        int start = -1;
        int end = -1;
        EXPECT_EQ(LanguageServer::get_word_at(c.text, c.line, c.character, &start, &end), c.word)
            << c.text;
        EXPECT_EQ(start, c.start) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
    }
}

TEST(LspUris, PathsAndUris) {
    EXPECT_EQ(LanguageServer::uri_to_path("file:///home/a%20b.qv"), "/home/a%20b.qv");
    // A host stays in front of the path, which then no longer starts with a slash.
    EXPECT_EQ(LanguageServer::uri_to_path("file://host/x.qv"), "host/x.qv");
    EXPECT_EQ(LanguageServer::uri_to_path("file://"), "");
    // Text without the file prefix comes back unchanged, which keeps the name of an unsaved buffer
    // usable as a key.
    EXPECT_EQ(LanguageServer::uri_to_path("untitled:1"), "untitled:1");
    // The path is not normalised: "..", and "./" further down, survive into the URI.
    EXPECT_EQ(LanguageServer::path_to_uri("/a/../b.qv"), "file:///a/../b.qv");
    // Something that is already a file URI gets no second prefix.
    EXPECT_EQ(LanguageServer::path_to_uri("file:///x"), "file:///x");
    EXPECT_EQ(LanguageServer::path_to_uri(""), "file://");
    const std::string relative = LanguageServer::path_to_uri("./x.qv");
    EXPECT_EQ(relative.substr(0, 8), "file:///");
    EXPECT_EQ(relative.substr(relative.size() - 7), "/./x.qv");
}

// The server over string streams: what it wrote for one run over `input`.
std::string session(const std::string& input) {
    // The streams are declared before the server so that they outlive it. run() returns once the
    // input is used up, and so the output is complete when it is read.
    std::istringstream in(input);
    std::ostringstream out;
    LanguageServer server(in, out);
    server.run();
    return out.str();
}

// The length counts the body's bytes, not its characters, and leaves out the header and the blank
// line.
std::string frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(LspServer, StateAcrossMessages) {
    // The input stays empty because process_message takes a body directly, without the
    // Content-Length framing. One server is kept through the whole test, so each step relies on
    // the state left by the steps before it.
    std::istringstream in;
    std::ostringstream out;
    LanguageServer server(in, out);
    EXPECT_FALSE(server.is_initialized());
    server.process_message(
        R"({"id":1,"method":"initialize","params":{"rootUri":"file:///work/proj"}})");
    EXPECT_TRUE(server.is_initialized());
    EXPECT_EQ(server.workspace_root(), "/work/proj");
    // A null rootUri counts as not given, so rootPath is used, and a second initialize replaces
    // the earlier root.
    server.process_message(
        R"({"id":2,"method":"initialize","params":{"rootUri":null,"rootPath":"/p"}})");
    EXPECT_EQ(server.workspace_root(), "/p");
    // With neither member present the earlier root is kept, not cleared.
    server.process_message(R"({"id":3,"method":"initialize","params":{}})");
    EXPECT_EQ(server.workspace_root(), "/p");

    // An open without a version starts the document at 1.
    server.process_message(
        R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"u","text":"let x = 1\n"}}})");
    ASSERT_NE(server.get_document("u"), nullptr);
    EXPECT_EQ(server.get_document("u")->version, 1);
    server.process_message(
        R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u","version":7},"contentChanges":[{"text":"let y = 2\n"}]}})");
    EXPECT_EQ(server.get_document("u")->version, 7);
    EXPECT_EQ(server.get_document("u")->text, "let y = 2\n");
    // Without a version the change counts on from the stored one, 7 to 8. The new text has a quote
    // that is never closed, which is the lexical error checked below.
    server.process_message(
        R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u"},"contentChanges":[{"text":"let z = \"$\n"}]}})");
    EXPECT_EQ(server.get_document("u")->version, 8);
    EXPECT_EQ(server.get_document("u")->program, nullptr);  // a lexical error leaves no tree
    EXPECT_FALSE(server.get_document("u")->tokens.empty());
    // Opening a document that is already open replaces it. The missing text becomes an empty one
    // instead of leaving the old text in place, and the given version 3 is taken although it is
    // lower than 8.
    server.process_message(
        R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"u","version":3}}})");
    EXPECT_EQ(server.get_document("u")->text, "");
    EXPECT_EQ(server.get_document("u")->version, 3);
    server.process_message(
        R"({"method":"textDocument/didClose","params":{"textDocument":{"uri":"u"}}})");
    // Closing drops the document itself, so the lookup returns null; it does not put the server
    // into its shutdown state.
    EXPECT_EQ(server.get_document("u"), nullptr);
    EXPECT_FALSE(server.is_shutdown());
}

// The text of an open or a change, whatever the message's layout: escapes decode to UTF-8
// (a lone surrogate to U+FFFD), and a change holding several whole texts ends on its last.
TEST(LspServer, DocumentTextFromAnyLayout) {
    struct Case {
        std::string message;
        std::optional<std::string> text;  // nothing: no document was stored
    };
    // This prefix leaves three objects open, so a complete row closes with three braces after the
    // last member: the document, the params and the message.
    const std::string open = R"({"method":"textDocument/didOpen","params":{"textDocument":)";
    const Case cases[] = {
        {open + R"({"uri":"u","text":"a\nb\tc\"d"}}})", "a\nb\tc\"d"},
        {open + R"({"uri":"u","text":"ends with \\"}}})", "ends with \\"},
        {open + R"({"uri":"u","text":"\/\r\b\f"}}})", "/\r\b\f"},
        {open + R"({"uri":"u","text":"\u00e9\u20ac\ud83d\ude00"}}})",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {open + R"({"uri":"u","text":"\ud800x\ude00"}}})", "\xef\xbf\xbdx\xef\xbf\xbd"},
        {open + R"({"uri":"u","text":"\u0000"}}})", std::string(1, '\0')},
        {open + R"({"uri": "u", "text": "spaced"}}})", "spaced"},
        {open + R"({"text" :"key after","uri" : "u"}}})", "key after"},
        {"{\n  \"params\": {\n    \"textDocument\": {\n      \"text\": \"pretty\",\n"
         "      \"uri\": \"u\"\n    }\n  },\n  \"method\": \"textDocument/didOpen\"\n}",
         "pretty"},
        {open + R"({"uri":"u"}}})", ""},
        {open + R"({"uri":"u","text":"cut off)", std::nullopt},  // not JSON: ignored
        {open + R"({"uri":"","text":"x"}}})", std::nullopt},
        {R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u"},)"
         R"("contentChanges":[{"text":"first"},{"text": "last"}]}})",
         "last"},
        {R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u"},)"
         R"("contentChanges":[]}})",
         std::nullopt},
    };
    for (const Case& c : cases) {
        std::istringstream in;
        std::ostringstream out;
        // A fresh server for each row keeps a document stored by one row from hiding that the next
        // row stored nothing.
        LanguageServer server(in, out);
        server.process_message(c.message);
        const DocumentState* doc = server.get_document("u");
        // Document and expected text must be present or absent together; after this check a
        // non-null document guarantees that c.text may be dereferenced. A failure ends the test,
        // so later rows do not run.
        ASSERT_EQ(doc != nullptr, c.text.has_value()) << c.message;
        if (doc != nullptr) {
            EXPECT_EQ(doc->text, *c.text) << c.message;
        }
    }
}

// A change for a document that was never opened has no text to put a range into: it is not
// applied and the editor is told, while a whole text opens the document, and a range after a
// whole text of the same notification applies to that text.
TEST(LspServer, RangedChangeOfAnUnopenedDocumentIsRefused) {
    struct Case {
        std::string changes;
        std::optional<std::string> text;  // nothing: no document was stored
        std::string first_frame;          // the start of what is written first
    };
    // Start and end are equal, so the change replaces nothing and inserts its text at the very
    // start: "x" before "let a = 1\n" gives "xlet a = 1\n".
    const std::string range =
        R"("range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}})";
    const Case cases[] = {
        {"[{" + range + R"(,"text":"x"}])", std::nullopt,
         R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":1,"message":"textDocument/didChange of file:///never/opened.qv not applied, the document stays as it was: change 1: the document is not open, so its range names no text"}})"},
        {R"([{"text":"let a = 1\n"},{)" + range + R"(,"text":"x"}])", "xlet a = 1\n",
         R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics")"},
        {R"([{"text":"let a = 1\n"}])", "let a = 1\n",
         R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics")"},
    };
    for (const Case& c : cases) {
        std::istringstream in;
        std::ostringstream out;
        LanguageServer server(in, out);
        server.process_message(
            R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"file:///never/opened.qv","version":2},"contentChanges":)" +
            c.changes + "}}");
        const DocumentState* doc = server.get_document("file:///never/opened.qv");
        ASSERT_EQ(doc != nullptr, c.text.has_value()) << c.changes;
        if (doc != nullptr) EXPECT_EQ(doc->text, *c.text);
        const std::string written = out.str();
        const size_t body = written.find("\r\n\r\n");
        // Without this check a missing header end would be npos, and adding 4 to it would wrap
        // round to a small offset and compare the wrong bytes.
        ASSERT_NE(body, std::string::npos) << c.changes;
        EXPECT_EQ(written.substr(body + 4, c.first_frame.size()), c.first_frame) << c.changes;
        // Diagnostics go out exactly when a document was stored; the refused change writes its log
        // message and publishes none.
        EXPECT_EQ(written.find("publishDiagnostics") != std::string::npos, c.text.has_value());
    }
}

TEST(LspServer, DiagnosticRangesFromSpans) {
    std::istringstream in;
    std::ostringstream out;
    LanguageServer server(in, out);
    // "a $" puts the unknown character at line 1, column 3.
    server.process_message(
        R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"u","text":"a $"}}})");
    const DocumentState* doc = server.get_document("u");
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->diagnostics.size(), 1u);
    EXPECT_EQ(doc->diagnostics[0].range.to_json(), (LSPRange{{0, 2}, {0, 3}}.to_json()));
    EXPECT_EQ(doc->diagnostics[0].source, "quorvel");
}

// The unit of positions is UTF-8 bytes only when the client offers "utf-8", and then it is
// announced; anything else counts UTF-16 units and announces nothing.
TEST(LspServer, PositionEncodingFromTheClientsOffer) {
    struct Case {
        std::string capabilities;
        PositionEncoding encoding;
    };
    // The offer counts wherever it stands in the list, even last. It must be an array under
    // "general", and the name must match in case: a bare string, "UTF-8", or a list at the top
    // level leaves UTF-16, and a number in the list is skipped.
    const Case cases[] = {
        {R"({})", PositionEncoding::Utf16},
        {R"({"general":{"positionEncodings":["utf-16"]}})", PositionEncoding::Utf16},
        {R"({"general":{"positionEncodings":["utf-8"]}})", PositionEncoding::Utf8},
        {R"({"general":{"positionEncodings":["utf-32","utf-16","utf-8"]}})",
         PositionEncoding::Utf8},
        {R"({"general":{"positionEncodings":"utf-8"}})", PositionEncoding::Utf16},
        {R"({"general":{"positionEncodings":[8,"UTF-8"]}})", PositionEncoding::Utf16},
        {R"({"positionEncodings":["utf-8"]})", PositionEncoding::Utf16},
    };
    for (const Case& c : cases) {
        std::istringstream in;
        std::ostringstream out;
        LanguageServer server(in, out);
        server.process_message(R"({"id":1,"method":"initialize","params":{"capabilities":)" +
                               c.capabilities + "}}");
        EXPECT_EQ(server.position_encoding(), c.encoding) << c.capabilities;
        // The search runs on into the next key, so it also fixes the announcement as the first
        // capability written.
        const bool announced =
            out.str().find(R"({"capabilities":{"positionEncoding":"utf-8","textDocumentSync")") !=
            std::string::npos;
        EXPECT_EQ(announced, c.encoding == PositionEncoding::Utf8) << out.str();
    }
}

TEST(LspServer, BodyCutShortIsCompletedWithZeros) {
    // The header promises 40 bytes and 21 arrive, so 19 zero bytes fill the rest. The JSON reader
    // ignores them after the closing brace, and the request is answered as usual.
    EXPECT_EQ(
        session("Content-Length: 40\r\n\r\n{\"id\":4,\"method\":\"x\"}"),
        frame(
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"unknown method 'x'"}})"));
    // Here the input ends before the blank line and no body byte arrives. The five filled-in zeros
    // are not JSON, and as no id can be read the error carries null.
    EXPECT_EQ(
        session("Content-Length: 5\r\n"),
        frame(
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the message is not JSON"}})"));
    // An empty body is passed over without an error reply, and input that ends at once writes
    // nothing either.
    EXPECT_EQ(session("Content-Length: 0\r\n\r\n"), "");
    EXPECT_EQ(session(""), "");
}

// Every reply carries the request's id as it was sent, a number or a string; a request the
// server cannot serve gets the JSON-RPC error that says why, and a notification never gets a
// reply. Each message goes to a server that has one document open.
TEST(LspServer, RepliesEchoTheIdAndNameTheError) {
    struct Case {
        std::string message;
        // The text is compared as a prefix, so a row may stop where the rest of the reply does not
        // matter.
        std::string reply;  // the first frame written for it; empty: nothing is written
    };
    const std::string unknown = R"("error":{"code":-32601,"message":"unknown method 'x/y'"}})";
    // Character 5 lies inside "total" in "let total = 1", the document each row starts with, so
    // the lookups by position have a name to find.
    const std::string position = R"("position":{"line":0,"character":5})";
    const std::string document = R"("textDocument":{"uri":"u"})";
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":"init-1","method":"initialize","params":{}})",
         R"({"jsonrpc":"2.0","id":"init-1","result":{"capabilities":)"},
        {R"({"jsonrpc":"2.0","id":"s","method":"shutdown"})",
         R"({"jsonrpc":"2.0","id":"s","result":null})"},
        {R"({"jsonrpc":"2.0","id":"abc","method":"x/y"})",
         R"({"jsonrpc":"2.0","id":"abc",)" + unknown},
        {R"({"jsonrpc":"2.0","id":42,"method":"x/y","params":{}})",
         R"({"jsonrpc":"2.0","id":42,)" + unknown},
        {R"({"jsonrpc":"2.0","id":-1,"method":"x/y"})", R"({"jsonrpc":"2.0","id":-1,)" + unknown},
        {R"({"jsonrpc":"2.0","id":2147483648,"method":"x/y"})",
         R"({"jsonrpc":"2.0","id":2147483648,)" + unknown},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"x/y"})", R"({"jsonrpc":"2.0","id":1.5,)" + unknown},
        {R"({"jsonrpc":"2.0","id":"q\"\u00e9","method":"x/y"})",
         "{\"jsonrpc\":\"2.0\",\"id\":\"q\\\"\xc3\xa9\"," + unknown},
        {R"({"jsonrpc":"2.0","id":null,"method":"x/y"})",
         R"({"jsonrpc":"2.0","id":null,)" + unknown},
        {R"({"jsonrpc":"2.0","method":"x/y","params":{}})", ""},
        {R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":"abc"}})", ""},
        {R"({"jsonrpc":"2.0","id":"r1","result":null})", ""},  // the client's reply
        {R"({"jsonrpc":"2.0","id":"h","method":"textDocument/hover","params":{)" + document + "," +
             position + "}}",
         R"({"jsonrpc":"2.0","id":"h","result":{"contents":)"},
        {R"({"jsonrpc":"2.0","id":"c","method":"textDocument/completion","params":{)" + document +
             "," + position + "}}",
         R"({"jsonrpc":"2.0","id":"c","result":[)"},
        {R"({"jsonrpc":"2.0","id":"d","method":"textDocument/definition","params":{)" + document +
             "," + position + "}}",
         R"({"jsonrpc":"2.0","id":"d","result":{"uri":"u",)"},
        {R"({"jsonrpc":"2.0","id":"r","method":"textDocument/references","params":{)" + document +
             "," + position + "}}",
         R"({"jsonrpc":"2.0","id":"r","result":[{"uri":"u",)"},
        {R"({"jsonrpc":"2.0","id":"o","method":"textDocument/documentSymbol","params":{)" +
             document + "}}",
         R"({"jsonrpc":"2.0","id":"o","result":[{"name":"total",)"},
        {R"({"jsonrpc":"2.0","id":"w","method":"workspace/symbol","params":{"query":"t"}})",
         R"({"jsonrpc":"2.0","id":"w","result":[{"name":"total",)"},
        {R"({"jsonrpc":"2.0","id":"f","method":"textDocument/formatting","params":{)" + document +
             "}}",
         R"({"jsonrpc":"2.0","id":"f","result":[]})"},
        // Bodies that are no request.
        {R"({"jsonrpc":"2.0","id":5,"method":)",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"the message is not JSON"}})"},
        {"not json", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)"},
        {R"([{"id":1,"method":"shutdown"}])",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the message is not a JSON object"}})"},
        {R"({"jsonrpc":"2.0","id":true,"method":"shutdown"})",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the id is neither a number nor a string"}})"},
        {R"({"jsonrpc":"2.0","id":"m"})",
         R"j({"jsonrpc":"2.0","id":"m","error":{"code":-32600,"message":"the message has no method (a string)"}})j"},
        // Requests without the params they need.
        {R"({"jsonrpc":"2.0","id":"p1","method":"textDocument/hover"})",
         R"j({"jsonrpc":"2.0","id":"p1","error":{"code":-32602,"message":"textDocument/hover needs params (an object)"}})j"},
        {R"({"jsonrpc":"2.0","id":"p2","method":"textDocument/definition","params":{)" + document +
             "}}",
         R"j({"jsonrpc":"2.0","id":"p2","error":{"code":-32602,"message":"textDocument/definition needs params.position.line (an integer)"}})j"},
        {R"({"jsonrpc":"2.0","id":3,"method":"textDocument/references","params":{)" + document +
             R"(,"position":{"line":0,"character":"5"}}})",
         R"j({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"textDocument/references needs params.position.character (an integer)"}})j"},
        {R"({"jsonrpc":"2.0","id":4,"method":"textDocument/completion","params":{)" + position +
             "}}",
         R"j({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"textDocument/completion needs params.textDocument.uri (a string)"}})j"},
        {R"({"jsonrpc":"2.0","id":5,"method":"textDocument/formatting","params":[]})",
         R"j({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"textDocument/formatting needs params (an object)"}})j"},
        {R"({"jsonrpc":"2.0","id":6,"method":"workspace/symbol","params":{"query":null}})",
         R"j({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"workspace/symbol needs params.query (a string)"}})j"},
        {R"({"jsonrpc":"2.0","id":7,"method":"initialize"})",
         R"j({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"initialize needs params (an object)"}})j"},
        // Notifications without their params are still not answered.
        {R"({"jsonrpc":"2.0","method":"textDocument/didOpen"})", ""},
        {R"({"jsonrpc":"2.0","method":"textDocument/hover"})", ""},
    };
    for (const Case& c : cases) {
        std::istringstream in;
        std::ostringstream out;
        LanguageServer server(in, out);
        server.process_message(
            R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"u","text":"let total = 1\n"}}})");
        // The open has already written its diagnostics; clearing them makes the first frame found
        // below the answer to the row's own message.
        out.str("");
        server.process_message(c.message);
        const std::string written = out.str();
        // Silence needs its own check, because an empty prefix would match whatever was written.
        if (c.reply.empty()) {
            EXPECT_EQ(written, "") << c.message;
            continue;
        }
        const size_t body = written.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << c.message;
        EXPECT_EQ(written.substr(body + 4, c.reply.size()), c.reply) << c.message;
    }
}

// Every range the server writes ends where its span ends; a span of no width shows the one
// character at its start, which counts two UTF-16 units past U+FFFF.
TEST(LspPositions, SpanRangesEndWhereTheSpanEnds) {
    struct Case {
        std::string text;
        PositionEncoding encoding;
        // Source locations count lines and byte columns from 1, while the expected range counts
        // from 0 in units of the encoding.
        SourceLocation start, end;
        LSPRange range;
    };
    // The literal is split before the b because b is a hex digit: joined, it would be read as part
    // of the escape \x80.
    const std::string emoji =
        "a\xf0\x9f\x98\x80"
        "b\n";  // a, then 4 bytes, then b
    // In the emoji text a is column 1, the emoji's bytes are columns 2 to 5 and b is column 6. A
    // span of no width at column 2 therefore ends at 3 in UTF-16 units and at 5 in bytes. At the
    // line end, or past the text, there is no character to measure and the width is 1. A span that
    // ends before it starts is treated like one of no width at its start.
    const Case cases[] = {
        {"let x = $\n", PositionEncoding::Utf16, {1, 9}, {1, 10}, {{0, 8}, {0, 9}}},
        {"print(missing)\n", PositionEncoding::Utf16, {1, 7}, {1, 14}, {{0, 6}, {0, 13}}},
        {"x\n", PositionEncoding::Utf16, {1, 1}, {1, 1}, {{0, 0}, {0, 1}}},
        {emoji, PositionEncoding::Utf16, {1, 2}, {1, 2}, {{0, 1}, {0, 3}}},
        {emoji, PositionEncoding::Utf8, {1, 2}, {1, 2}, {{0, 1}, {0, 5}}},
        {emoji, PositionEncoding::Utf16, {1, 2}, {1, 6}, {{0, 1}, {0, 3}}},
        {emoji, PositionEncoding::Utf16, {1, 7}, {1, 7}, {{0, 4}, {0, 5}}},  // at the line end
        {emoji, PositionEncoding::Utf16, {2, 1}, {2, 1}, {{1, 0}, {1, 1}}},  // past the text
        {"ab\ncd\n", PositionEncoding::Utf16, {1, 2}, {2, 2}, {{0, 1}, {1, 1}}},
        {"abc\n",
         PositionEncoding::Utf16,
         {1, 3},
         {1, 2},
         {{0, 2}, {0, 3}}},  // ends before it starts
    };
    for (const Case& c : cases) {
        const TextPositions positions(c.text, c.encoding);
        // Comparing the JSON makes a failure show both ranges in readable form.
        EXPECT_EQ(positions.to_protocol(c.start, c.end).to_json(), c.range.to_json())
            << c.text << " " << c.start.line << ":" << c.start.column;
    }
}

TEST(LspServer, FormattingOfAnUnopenedUriIsAnEmptyArray) {
    std::istringstream in;
    std::ostringstream out;
    LanguageServer server(in, out);
    // The handlers return the reply's body without a header. For an unknown document the empty
    // result depends on the method: formatting gives an empty array and hover gives null.
    EXPECT_EQ(server.handle_formatting(5, "nowhere"), R"({"jsonrpc":"2.0","id":5,"result":[]})");
    EXPECT_EQ(server.handle_hover(5, "nowhere", 0, 0), R"({"jsonrpc":"2.0","id":5,"result":null})");
    // An empty query is accepted, and with no document open the list of symbols is empty.
    EXPECT_EQ(server.handle_workspace_symbol(5, ""), R"({"jsonrpc":"2.0","id":5,"result":[]})");
}

}  // namespace
}  // namespace quorvel
