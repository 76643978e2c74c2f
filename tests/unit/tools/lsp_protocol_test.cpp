// The language server's wire text: member readers, the document-text decoder, escaping,
// the records' JSON, the word finder, URIs, and the server driven through its streams.
#include "tools/lsp_protocol.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "frontend/diagnostic.h"
#include "tools/lsp.h"

namespace quorvel {
namespace {

TEST(LspReaders, ExtractString) {
    struct Case {
        std::string message, key, expected;
    };
    const Case cases[] = {
        {R"({"a":"x"})", "a", "x"},
        {R"({"a": "x"})", "a", "x"},
        {R"({"a" : "x"})", "a", ""},
        {R"({"a":  "x"})", "a", ""},
        {R"({"a":"x\"y"})", "a", "x\\"},                          // escapes are not decoded
        {R"({"a": "first","b":{"a":"second"}})", "a", "second"},  // the tight form wins
        {R"({"a":")", "a", ""},                                   // value starts at the end
        {R"({"a":"unclosed)", "a", ""},
        {R"({"ab":"1","b":"2"})", "b", "2"},
        {R"({"uri":"file:\/\/\/x.qv"})", "uri", R"(file:\/\/\/x.qv)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extract_json_string(c.message, c.key), c.expected) << c.message;
}

TEST(LspReaders, ExtractInt) {
    struct Case {
        std::string message;
        int expected;
    };
    const Case cases[] = {
        {R"({"line":4})", 4},
        {"{\"line\": \t4}", 4},
        {R"({"line":"4"})", -9},
        {R"({"line":--1})", -9},
        {R"({"line":-0})", 0},
        {R"({"line":1-2})", 1},
        {R"({"line":-})", -9},
        {R"({"line":2147483647})", INT_MAX},
        {R"({"line":-2147483648})", INT_MIN},
        {R"({"line":2147483648})", -9},
        {R"({"line":99999999999999999999999})", -9},
        {R"({"line":null})", -9},
        {R"({"other":3})", -9},
        {R"({"line":)", -9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extract_json_int(c.message, "line", -9), c.expected) << c.message;
}

TEST(LspReaders, DocumentText) {
    struct Case {
        std::string message;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"text":"a\nb\tc\"d"})", std::string("a\nb\tc\"d")},
        {R"({"text":"ends with \\"} tail")", std::string("ends with \\")},
        {R"({"text":"\/\r\q"})", std::string("/\rq")},
        {R"({"text":"\b\f"})", std::string("\b\f")},
        {R"({"text":"\u00e9\u20ac"})", std::string("\xc3\xa9\xe2\x82\xac")},
        {R"({"text":"\ud83d\ude00"})", std::string("\xf0\x9f\x98\x80")},
        {R"({"text":"\ud800x"})", std::string("\xef\xbf\xbdx")},  // lone high surrogate
        {R"({"text":"\ude00"})", std::string("\xef\xbf\xbd")},    // lone low surrogate
        {R"({"text":"\ud800\u0041"})", std::string("\xef\xbf\xbd"
                                                   "A")},  // high, then no low
        {R"({"text":"\u0000"})", std::string(1, '\0')},
        {R"({"text":"\u12"})", std::string("u12")},  // too few digits
        {R"({"text":"cut off)", std::string("cut off")},
        {"{\"text\":\"trailing\\", std::string("trailing\\")},
        {R"({"text": "spaced"})", std::nullopt},
        {R"({"version":2})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extract_document_text(c.message), c.expected) << c.message;
}

TEST(LspReaders, EscapeKeepsHighBytesAndSlash) {
    EXPECT_EQ(escape_json(std::string("\t\x01\x7f\xc3\xa9/\"\\\b\f\r\n\x1b", 13)),
              "\\t\\u0001\x7f\xc3\xa9/\\\"\\\\\\b\\f\\r\\n\\u001b");
}

TEST(LspRecords, Json) {
    EXPECT_EQ((LSPPosition{3, 14}.to_json()), R"({"line":3,"character":14})");
    EXPECT_EQ((LSPPosition{-1, 0}.to_json()), R"({"line":-1,"character":0})");
    EXPECT_EQ((LSPRange{{0, 4}, {0, 9}}.to_json()),
              R"({"start":{"line":0,"character":4},"end":{"line":0,"character":9}})");
    EXPECT_EQ(
        (LSPLocation{R"(file:\/\/x)", {}}.to_json()),
        R"({"uri":"file:\/\/x","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}}})");

    LSPDiagnostic d{{}, 1, "", "", "say \"hi\"\\\n"};
    EXPECT_EQ(d.to_json(), R"({"range":)" + LSPRange{}.to_json() +
                               R"(,"severity":1,"source":"","message":"say \"hi\"\\\n"})");
    d.code = "QV1002";
    EXPECT_NE(d.to_json().find(R"("severity":1,"code":"QV1002","source")"), std::string::npos);

    EXPECT_EQ((LSPCompletionItem{"print", 3, "", "", ""}.to_json()),
              R"({"label":"print","kind":3})");
    EXPECT_EQ(
        (LSPCompletionItem{"print", 3, "", "Prints.", ""}.to_json()),
        R"({"label":"print","kind":3,"documentation":{"kind":"markdown","value":"Prints."}})");
    EXPECT_EQ((LSPHover{"x", {}, false}.to_json()),
              R"({"contents":{"kind":"markdown","value":"x"}})");

    LSPDocumentSymbol leaf{"c", "", 13, {}, {}, {}};
    const std::string range = LSPRange{}.to_json();
    EXPECT_EQ(leaf.to_json(),
              R"({"name":"c","kind":13,"range":)" + range + R"(,"selectionRange":)" + range + "}");
    LSPDocumentSymbol parent{"p", "d", 12, {}, {}, {leaf, leaf}};
    parent.children[1].name = "e";
    EXPECT_EQ(parent.to_json(), R"({"name":"p","detail":"d","kind":12,"range":)" + range +
                                    R"(,"selectionRange":)" + range + R"(,"children":[)" +
                                    leaf.to_json() + "," + parent.children[1].to_json() + "]}");
    LSPDocumentSymbol copy = parent;
    copy.children[0].name = "changed";
    EXPECT_EQ(parent.children[0].name, "c");
}

TEST(LspWords, GetWordAt) {
    struct Case {
        std::string text;
        int line, character;
        std::string word;
        int start, end;  // -1: left untouched
    };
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
    EXPECT_EQ(LanguageServer::uri_to_path("file://host/x.qv"), "host/x.qv");
    EXPECT_EQ(LanguageServer::uri_to_path("file://"), "");
    EXPECT_EQ(LanguageServer::uri_to_path("untitled:1"), "untitled:1");
    EXPECT_EQ(LanguageServer::path_to_uri("/a/../b.qv"), "file:///a/../b.qv");
    EXPECT_EQ(LanguageServer::path_to_uri("file:///x"), "file:///x");
    EXPECT_EQ(LanguageServer::path_to_uri(""), "file://");
    const std::string relative = LanguageServer::path_to_uri("./x.qv");
    EXPECT_EQ(relative.substr(0, 8), "file:///");
    EXPECT_EQ(relative.substr(relative.size() - 7), "/./x.qv");
}

// The server over string streams: what it wrote for one run over `input`.
std::string session(const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    LanguageServer server(in, out);
    server.run();
    return out.str();
}

std::string frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(LspServer, StateAcrossMessages) {
    std::istringstream in;
    std::ostringstream out;
    LanguageServer server(in, out);
    EXPECT_FALSE(server.is_initialized());
    server.process_message(
        R"({"id":1,"method":"initialize","params":{"rootUri":"file:///work/proj"}})");
    EXPECT_TRUE(server.is_initialized());
    EXPECT_EQ(server.workspace_root(), "/work/proj");
    server.process_message(
        R"({"id":2,"method":"initialize","params":{"rootUri":null,"rootPath":"/p"}})");
    EXPECT_EQ(server.workspace_root(), "/p");
    server.process_message(R"({"id":3,"method":"initialize","params":{}})");
    EXPECT_EQ(server.workspace_root(), "/p");

    server.process_message(
        R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"u","text":"let x = 1\n"}}})");
    ASSERT_NE(server.get_document("u"), nullptr);
    EXPECT_EQ(server.get_document("u")->version, 1);
    server.process_message(
        R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u","version":7},"contentChanges":[{"text":"let y = 2\n"}]}})");
    EXPECT_EQ(server.get_document("u")->version, 7);
    EXPECT_EQ(server.get_document("u")->text, "let y = 2\n");
    server.process_message(
        R"({"method":"textDocument/didChange","params":{"textDocument":{"uri":"u"},"contentChanges":[{"text":"let z = \"$\n"}]}})");
    EXPECT_EQ(server.get_document("u")->version, 8);
    EXPECT_EQ(server.get_document("u")->program, nullptr);  // a lexical error leaves no tree
    EXPECT_FALSE(server.get_document("u")->tokens.empty());
    server.process_message(
        R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"u","version":3}}})");
    EXPECT_EQ(server.get_document("u")->text, "");
    EXPECT_EQ(server.get_document("u")->version, 3);
    server.process_message(
        R"({"method":"textDocument/didClose","params":{"textDocument":{"uri":"u"}}})");
    EXPECT_EQ(server.get_document("u"), nullptr);
    EXPECT_FALSE(server.is_shutdown());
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
    EXPECT_EQ(doc->diagnostics[0].range.to_json(), (LSPRange{{0, 2}, {0, 4}}.to_json()));
    EXPECT_EQ(doc->diagnostics[0].source, "quorvel");
}

TEST(LspServer, BodyCutShortIsCompletedWithZeros) {
    EXPECT_EQ(session("Content-Length: 40\r\n\r\n{\"id\":4,\"method\":\"x\"}"),
              frame(R"({"jsonrpc":"2.0","id":4,"result":null})"));
    EXPECT_EQ(session("Content-Length: 5\r\n"), "");
    EXPECT_EQ(session(""), "");
}

TEST(LspServer, FormattingOfAnUnopenedUriIsAnEmptyArray) {
    std::istringstream in;
    std::ostringstream out;
    LanguageServer server(in, out);
    EXPECT_EQ(server.handle_formatting(5, "nowhere"), R"({"jsonrpc":"2.0","id":5,"result":[]})");
    EXPECT_EQ(server.handle_hover(5, "nowhere", 0, 0), R"({"jsonrpc":"2.0","id":5,"result":null})");
    EXPECT_EQ(server.handle_workspace_symbol(5, ""), R"({"jsonrpc":"2.0","id":5,"result":[]})");
}

}  // namespace
}  // namespace quorvel
