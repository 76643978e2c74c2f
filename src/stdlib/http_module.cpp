// The http module: each request runs curl once from an argument vector (no
// shell), its body sent through a pipe to curl's input and its output captured
// through another, so nothing is left on disk, and curl is bound to end with
// the script; the status comes back from a marker curl prints after the body, and a
// transfer that got no answer comes back as status 0 with curl's cause.
// Ordered: constants, response building, the request, the argument reading of
// the five members, the factory.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include <sys/wait.h>

#include "stdlib/json.h"
#include "stdlib/module.h"
#include "runtime/argument_readers.h"
#include "runtime/module_builder.h"
#include "stdlib/spawn.h"

namespace quorvel {

namespace {

// curl prints this marker, the status code and its own error message (empty after a
// transfer that worked) after the body; the write-out format spells the line feed as
// backslash-n, which curl expands.
const std::string kStatusMarker = "\n__QV_STATUS__:";
const char* const kWriteOut = "\\n__QV_STATUS__:%{http_code} %{errormsg}";
// The status when curl's output holds no readable marker.
constexpr int kDefaultStatus = 200;
// The status of a request that got no answer (no connection, no such host, a malformed URL),
// as a browser's fetch gives it, so that a script tells it from a server's own 500.
constexpr int kNoAnswerStatus = 0;
// The type an Object or Array body goes with when the script names none.
const char* const kJsonContentType = "Content-Type: application/json";

Value make_json_member(std::string text) {
    return make_checked_native(
        "json", "response.json", ArgumentList(),
        [text = std::move(text)](const std::vector<Value>&, const SourceSpan& span) {
            try {
                JsonParser parser(text);
                return parser.parse();
            } catch (const std::exception& e) {
                throw failure_at(e, span, "response.json() error: ");
            }
        });
}

Value make_http_response(int status, const std::string& text, const ValueMap& headers) {
    return Value::make_object({
        {"status", Value::make_int(status)},
        {"text", Value::make_string(text)},
        {"body", Value::make_string(text)},
        {"ok", Value::make_bool(status >= 200 && status <= 299)},
        {"headers", Value::make_object(headers)},
        {"json", make_json_member(text)},
    });
}

// The decimal number the text begins with (blanks and a sign allowed), when
// it has digits and fits 32 bits.
std::optional<int> leading_int32(const std::string& text, size_t pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    bool negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    int64_t value = 0;
    size_t digits = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]));
         ++pos, ++digits) {
        value = value * 10 + (text[pos] - '0');
        if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<int>(value);
}

// What curl prints after the body.
struct CurlTrailer {
    int status = kDefaultStatus;
    std::string message;  // curl's error message; empty when the transfer worked
};

// Cuts curl's output at the last marker and reads the status and curl's message after it.
CurlTrailer split_trailer(std::string& output) {
    CurlTrailer trailer;
    if (output.size() < kStatusMarker.size()) return trailer;
    size_t at = output.rfind(kStatusMarker, output.size() - kStatusMarker.size());
    if (at == std::string::npos) return trailer;
    const size_t after = at + kStatusMarker.size();
    trailer.status = leading_int32(output, after).value_or(kDefaultStatus);
    if (const size_t blank = output.find(' ', after); blank != std::string::npos)
        trailer.message = output.substr(blank + 1);
    output.resize(at);
    return trailer;
}

// Why a transfer got no answer, by curl's exit status, in the words a script shows.
struct CurlCause {
    int exit_status;
    const char* text;
};
constexpr CurlCause kCurlCauses[] = {
    {3, "malformed URL"},
    {6, "could not resolve host"},
    {7, "connection refused"},
    {28, "timed out"},
};

// The cause of a failed curl run: the table's words (with the host that did not resolve), else
// curl's own message, else its exit status.
std::string failure_cause(const SpawnResult& run, const std::string& message) {
    if (!run.started) return "curl could not be started: " + run.error;
    if (run.status < 0) return "curl could not be waited for";
    if (WIFSIGNALED(run.status))
        return "curl was ended by signal " + std::to_string(WTERMSIG(run.status));
    const int exit_status = shell_status(run.status);
    for (const CurlCause& cause : kCurlCauses) {
        if (cause.exit_status != exit_status) continue;
        static constexpr std::string_view kHostPrefix = "Could not resolve host: ";
        if (exit_status == 6 && message.rfind(kHostPrefix, 0) == 0)
            return std::string(cause.text) + " '" + message.substr(kHostPrefix.size()) + "'";
        return cause.text;
    }
    if (message.empty()) return "curl failed with exit status " + std::to_string(exit_status);
    return message;
}

// Whether the script named a Content-Type header, in any case.
bool names_content_type(const Value& headers) {
    if (headers.kind != Value::Kind::Object || !headers.object_value()) return false;
    static constexpr std::string_view kName = "content-type";
    for (const auto& [key, value] : *headers.object_value()) {
        if (key.size() != kName.size()) continue;
        bool same = true;
        for (size_t i = 0; i < key.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(key[i])) == kName[i];
        if (same) return true;
    }
    return false;
}

// The method whose answer has no body: curl must be told (it would otherwise wait for the
// body the headers announce), and the headers it then prints are not the body.
const char* const kHeadMethod = "HEAD";

// One header line as curl takes it. curl drops a header whose value is empty or blank (and
// then leaves out its own, as for User-Agent), but sends "Name;" as the header with the empty
// value, which is what a blank value is on the wire anyway.
std::string curl_header(const std::string& key, const std::string& value) {
    if (value.find_first_not_of(" \t") == std::string::npos) return key + ";";
    return key + ": " + value;
}

// URLs go with globbing off, so braces and brackets are sent as written instead of expanding
// into several requests; the body goes through standard input, so every byte of it is sent,
// NULs included, whatever its size.
std::vector<std::string> curl_arguments(const std::string& method, const std::string& url,
                                        bool has_body, bool json_body, const Value& headers) {
    std::vector<std::string> argv = {"curl", "-s", "--globoff", "-w", kWriteOut, "-X", method};
    if (method == kHeadMethod) {
        for (const char* a : {"--head", "-o", "/dev/null"}) argv.push_back(a);
    }
    if (headers.kind == Value::Kind::Object && headers.object_value()) {
        for (const auto& [key, value] : *headers.object_value()) {
            argv.push_back("-H");
            argv.push_back(curl_header(key, value.string_value()));
        }
    }
    if (json_body && !names_content_type(headers)) {
        argv.push_back("-H");
        argv.push_back(kJsonContentType);
    }
    if (has_body) {
        argv.push_back("--data-binary");
        argv.push_back("@-");
    }
    argv.push_back("--url");
    argv.push_back(url);
    return argv;
}

ValueMap response_headers() {
    return {{"content-type", Value::make_string("application/json")}};
}

// `json_body`: the body is an Object or Array written as JSON.
Value perform_http_request(const std::string& method, const std::string& url,
                           const std::string& body, bool json_body, const Value& headers) {
    SpawnOptions options;
    if (!body.empty()) options.input = body;
    options.end_with_parent = true;
    SpawnResult run = spawn_and_wait(curl_arguments(method, url, !body.empty(), json_body, headers),
                                     Redirect::capture(), Redirect::capture(), options);
    const CurlTrailer trailer = split_trailer(run.captured);
    if (!run.succeeded()) {
        const std::string text =
            "{\"error\": " + json_escape_string(failure_cause(run, trailer.message)) + "}";
        return make_http_response(kNoAnswerStatus, text, response_headers());
    }
    return make_http_response(trailer.status, run.captured, response_headers());
}

// Header lines go to curl as they are: a CR or LF would start another header
// or request, a NUL would cut the line short, and a name beginning with "@"
// would make curl read a file. A value that is no String has no text to send.
void check_headers(const char* member, const Value& headers, const SourceSpan& span) {
    static constexpr std::string_view kLineBreakers("\r\n\0", 3);
    if (headers.kind != Value::Kind::Object || !headers.object_value()) return;
    for (const auto& [key, value] : *headers.object_value()) {
        if (value.kind != Value::Kind::String) {
            const std::string name = std::string("http.") + member;
            const std::string argument = "header " + Value::make_string(key).inspect();
            try {
                refuse_argument(value, {name, argument}, "a String");
            } catch (const std::invalid_argument& refusal) {
                throw failure_at(refusal, span);
            }
        }
        bool bad = key.find_first_of(kLineBreakers) != std::string::npos ||
                   value.string_value().find_first_of(kLineBreakers) != std::string::npos ||
                   (!key.empty() && key[0] == '@');
        if (bad) {
            throw RuntimeError(std::string("http.") + member + ": invalid header " +
                                   Value::make_string(key).inspect(),
                               span);
        }
    }
}

// A method reaches the request line as it is, so only the characters of an HTTP token may
// form it: a blank, CR or LF would add a request line or headers of the script's making.
void check_method(const char* member, const std::string& method, const SourceSpan& span) {
    static constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
    for (char c : method) {
        bool token = std::isalnum(static_cast<unsigned char>(c)) ||
                     kTokenSymbols.find(c) != std::string_view::npos;
        if (token) continue;
        throw RuntimeError(std::string("http.") + member + ": invalid method " +
                               Value::make_string(method).inspect(),
                           span);
    }
}

// What a body may be, as its refusals say it: what the docs name and nothing else.
constexpr std::string_view kBodyTakes = "an Object, an Array, a String or a finite number";

bool is_function(const Value& v) {
    return v.kind == Value::Kind::Function || v.kind == Value::Kind::NativeFunction ||
           v.kind == Value::Kind::CompiledFunction;
}

// The first value inside `v` that its JSON text would not hold as the script gave it: NaN and
// the infinities (written null) and functions (left out, as a tensor's members would be). Its
// place is put before `place` on the way back ("[\"a\"][2]"). Null when there is none; past
// the writer's depth the walk stops, as the writer refuses that nesting itself.
const Value* unwritable(const Value& v, std::string& place, int depth) {
    if (depth >= kMaxJsonDepth) return nullptr;
    if (is_function(v)) return &v;
    if (v.kind == Value::Kind::Float) return std::isfinite(v.float_value) ? nullptr : &v;
    if (v.kind == Value::Kind::Array && v.array_value()) {
        const ValueArray& items = *v.array_value();
        for (size_t i = 0; i < items.size(); ++i) {
            if (const Value* bad = unwritable(items[i], place, depth + 1)) {
                place.insert(0, "[" + std::to_string(i) + "]");
                return bad;
            }
        }
    }
    if (v.kind == Value::Kind::Object && v.object_value()) {
        for (const auto& [key, member] : *v.object_value()) {
            if (const Value* bad = unwritable(member, place, depth + 1)) {
                place.insert(0, "[" + Value::make_string(key).inspect() + "]");
                return bad;
            }
        }
    }
    return nullptr;
}

// The bytes of a body the signature took (nil goes as JSON null). Everything the JSON text of
// an Object or Array would not hold is refused here, before curl runs.
std::string body_text(const char* member, const Value& body, const SourceSpan& span) {
    if (body.kind == Value::Kind::String) return body.string_value();
    const std::string name = std::string("http.") + member;
    try {
        std::string place;
        if (const Value* bad = unwritable(body, place, 0)) {
            const std::string argument = "body" + place;
            refuse_argument(*bad, {name, argument},
                            is_function(*bad) ? "a value JSON can hold" : "a finite number");
        }
        return json_stringify_val(body, 0, 0);
    } catch (const std::exception& e) {
        const std::string_view what = e.what();
        // The readers' refusals name the member already; the writer's own failures do not.
        throw failure_at(e, span, what.rfind(name + ":", 0) == 0 ? "" : name + ": ");
    }
}

// Where a member finds its arguments: the method (or a fixed one), then the
// URL, the body when it takes one, and the headers.
struct MemberShape {
    const char* name;
    const char* method;  // nullptr: the first argument is the method
    bool takes_body;
};

Value call_member(const MemberShape& shape, const std::vector<Value>& args,
                  const SourceSpan& span) {
    size_t url_at = shape.method ? 0 : 1;
    if (args.size() <= url_at) {
        std::string need = shape.method ? " requires URL" : " requires method and URL";
        throw RuntimeError(std::string("http.") + shape.name + need, span);
    }
    size_t headers_at = url_at + (shape.takes_body ? 2 : 1);
    std::string body = shape.takes_body && args.size() > url_at + 1
                           ? body_text(shape.name, args[url_at + 1], span)
                           : std::string();
    const Value& headers = arg(args, headers_at);
    check_headers(shape.name, headers, span);
    std::string method = shape.method ? shape.method : args[0].string_value();
    check_method(shape.name, method, span);
    std::string member = std::string("http.") + shape.name;
    if (method == kHeadMethod && !body.empty()) {
        throw RuntimeError(member + ": a HEAD request takes no body", span);
    }
    const std::string& url = system_text(args[url_at], member, "URL", span);
    const bool json_body = shape.takes_body && args.size() > url_at + 1 &&
                           (args[url_at + 1].kind == Value::Kind::Object ||
                            args[url_at + 1].kind == Value::Kind::Array);
    return perform_http_request(method, url, body, json_body, headers);
}

}  // namespace

Value ModuleManager::create_http_module() {
    static const MemberShape kShapes[] = {
        {"get", "GET", false}, {"delete", "DELETE", false}, {"post", "POST", true},
        {"put", "PUT", true},  {"request", nullptr, true},
    };
    using namespace takes;
    ModuleBuilder m("http");
    for (const MemberShape& shape : kShapes) {
        ArgumentList params;
        if (!shape.method) params.params.push_back(text("method"));
        params.params.push_back(text("url"));
        if (shape.takes_body) {
            constexpr KindSet kBodies = kTakesObject | kTakesArray | kTakesString | kTakesNumber;
            params.params.push_back(
                ArgumentRule{"body", kBodies, kBodyTakes, NumberRule::Finite}.or_nil());
        }
        params.params.push_back(object("headers").or_nil());
        m.fn(shape.name, std::move(params),
             [&shape](const std::vector<Value>& args, const SourceSpan& span) {
                 return call_member(shape, args, span);
             });
    }
    return m.build();
}

}  // namespace quorvel
