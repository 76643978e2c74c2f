// Completion of the language server and the word finder that hover, definition and references
// share. Ordered: lines and words, the fixed tables (keywords, built-ins, member groups), the
// document's own items, the request.
#include <string_view>

#include "tools/lsp.h"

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

struct KeywordRow {
    std::string_view keyword;
    std::string_view documentation;
};

const std::vector<LSPCompletionItem>& keyword_items() {
    static constexpr KeywordRow kKeywords[] = {
        {"let", "Declare variable: let name = value"},
        {"fn", "Define function: fn name(args):"},
        {"return", "Return value from function"},
        {"if", "Conditional branch: if condition:"},
        {"elif", "Else-if conditional branch"},
        {"else", "Else conditional branch"},
        {"while", "While loop: while condition:"},
        {"for", "For-in loop: for item in collection:"},
        {"in", "Membership operator in for-loops"},
        {"import", "Import module: import std.io"},
        {"export", "Export module symbol: export fn foo():"},
        {"break", "Break loop execution"},
        {"continue", "Continue to next loop iteration"},
        {"true", "Boolean true literal"},
        {"false", "Boolean false literal"},
        {"null", "Null reference literal"},
    };
    static const std::vector<LSPCompletionItem> items = [] {
        std::vector<LSPCompletionItem> out;
        for (const KeywordRow& row : kKeywords)
            out.push_back(
                FixedItem{row.keyword, kKeywordKind, "keyword", row.documentation}.item());
        return out;
    }();
    return items;
}

const std::vector<LSPCompletionItem>& builtin_items() {
    static constexpr FixedItem kBuiltins[] = {
        {"print", kFunctionKind, "fn print(value)", "Prints value to standard output with newline"},
        {"len", kFunctionKind, "fn len(collection) -> int",
         "Returns length of string, list, or map"},
        {"str", kFunctionKind, "fn str(val) -> string", "Converts value to string representation"},
        {"int", kFunctionKind, "fn int(val) -> int", "Converts string or float to 64-bit integer"},
        {"float", kFunctionKind, "fn float(val) -> float",
         "Converts string or integer to 64-bit float"},
        {"type", kFunctionKind, "fn type(val) -> string",
         "Returns type name of the specified value"},
        {"range", kFunctionKind, "fn range(start, stop, step=1) -> list", "Generates range list"},
        {"abs", kFunctionKind, "fn abs(num) -> num", "Returns absolute value of number"},
    };
    static const std::vector<LSPCompletionItem> items = [] {
        std::vector<LSPCompletionItem> out;
        for (const FixedItem& row : kBuiltins) out.push_back(row.item());
        return out;
    }();
    return items;
}

constexpr FixedItem kStdGroup[] = {
    {"io", kModuleKind, "module std.io", "Standard Input/Output module"},
    {"fs", kModuleKind, "module std.fs", "Filesystem I/O module"},
    {"math", kModuleKind, "module std.math", "Mathematical functions module"},
    {"net", kModuleKind, "module std.net", "Networking and HTTP module"},
    {"json", kModuleKind, "module std.json", "JSON encoding and decoding module"},
    {"time", kModuleKind, "module std.time", "Time and timer utilities module"},
    {"string", kModuleKind, "module std.string", "String manipulation module"},
    {"crypto", kModuleKind, "module std.crypto", "Cryptographic hash functions"},
    {"process", kModuleKind, "module std.process", "Subprocess execution"},
};

constexpr FixedItem kIoGroup[] = {
    {"print", kFunctionKind, "fn print(val)", "Print line to stdout"},
    {"print_raw", kFunctionKind, "fn print_raw(val)", "Print without trailing newline"},
    {"read_line", kFunctionKind, "fn read_line() -> string", "Read line from stdin"},
    {"print_error", kFunctionKind, "fn print_error(val)", "Print to stderr"},
};

constexpr FixedItem kFsGroup[] = {
    {"read", kFunctionKind, "fn read(path: string) -> string", "Reads complete file into string"},
    {"write", kFunctionKind, "fn write(path: string, content: string)",
     "Writes string content to file"},
    {"append", kFunctionKind, "fn append(path: string, content: string)",
     "Appends string content to file"},
    {"exists", kFunctionKind, "fn exists(path: string) -> bool", "Checks if file/dir exists"},
    {"list", kFunctionKind, "fn list(dir: string) -> list", "Lists entries in directory"},
    {"remove", kFunctionKind, "fn remove(path: string)", "Removes file or empty directory"},
};

constexpr FixedItem kMathGroup[] = {
    {"PI", kVariableKind, "float = 3.141592653589793", "Pi constant"},
    {"E", kVariableKind, "float = 2.718281828459045", "Euler's constant"},
    {"sqrt", kFunctionKind, "fn sqrt(x: float) -> float", "Square root"},
    {"pow", kFunctionKind, "fn pow(base: float, exp: float) -> float", "Power exponentiation"},
    {"sin", kFunctionKind, "fn sin(x: float) -> float", "Sine function (radians)"},
    {"cos", kFunctionKind, "fn cos(x: float) -> float", "Cosine function (radians)"},
    {"tan", kFunctionKind, "fn tan(x: float) -> float", "Tangent function"},
    {"log", kFunctionKind, "fn log(x: float) -> float", "Natural logarithm"},
    {"floor", kFunctionKind, "fn floor(x: float) -> float", "Floor integer"},
    {"ceil", kFunctionKind, "fn ceil(x: float) -> float", "Ceil integer"},
};

constexpr FixedItem kTensorGroup[] = {
    {"zeros", kFunctionKind, "fn zeros(shape, device=\"cpu\") -> Tensor", "Zero-filled N-D tensor"},
    {"ones", kFunctionKind, "fn ones(shape, device=\"cpu\") -> Tensor", "One-filled N-D tensor"},
    {"randn", kFunctionKind, "fn randn(shape, device=\"cpu\") -> Tensor",
     "Normally distributed random tensor"},
    {"matmul", kFunctionKind, "fn matmul(a: Tensor, b: Tensor) -> Tensor",
     "Matrix multiplication (GEMM)"},
    {"tensor", kFunctionKind, "fn tensor(data, requires_grad=false) -> Tensor",
     "Create tensor from list"},
};

constexpr FixedItem kDataGroup[] = {
    {"read_csv", kFunctionKind, "fn read_csv(path: string) -> DataFrame",
     "Load dataset from CSV file"},
    {"DataFrame", kClassKind, "class DataFrame", "Tabular dataset structure"},
};

constexpr FixedItem kAiGroup[] = {
    {"Sequential", kClassKind, "class Sequential(layers)", "Sequential neural network container"},
    {"Linear", kClassKind, "class Linear(in_features, out_features)", "Dense linear layer"},
    {"Conv2D", kClassKind, "class Conv2D(in_channels, out_channels, kernel_size)",
     "2D Convolution layer"},
    {"ReLU", kClassKind, "class ReLU()", "Rectified Linear Unit activation"},
    {"Sigmoid", kClassKind, "class Sigmoid()", "Sigmoid activation"},
    {"Adam", kClassKind, "class Adam(params, lr=0.001)", "Adam optimizer"},
    {"CrossEntropyLoss", kClassKind, "class CrossEntropyLoss()",
     "Cross entropy classification loss"},
    {"MSELoss", kClassKind, "class MSELoss()", "Mean squared error regression loss"},
};

struct MemberGroup {
    std::string_view trigger;
    const FixedItem* begin;
    const FixedItem* end;
};

// Tested in this order; the first match wins.
constexpr MemberGroup kMemberGroups[] = {
    {"std.", std::begin(kStdGroup), std::end(kStdGroup)},
    {"io.", std::begin(kIoGroup), std::end(kIoGroup)},
    {"fs.", std::begin(kFsGroup), std::end(kFsGroup)},
    {"math.", std::begin(kMathGroup), std::end(kMathGroup)},
    {"tensor.", std::begin(kTensorGroup), std::end(kTensorGroup)},
    {"data.", std::begin(kDataGroup), std::end(kDataGroup)},
    {"ai.", std::begin(kAiGroup), std::end(kAiGroup)},
};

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
    for (const MemberGroup& group : kMemberGroups) {
        if (!ends_with(prefix, group.trigger) && !starts_with(word, group.trigger)) continue;
        items.clear();
        for (const FixedItem* row = group.begin; row != group.end; ++row)
            items.push_back(row->item());
        break;
    }

    if (doc != nullptr && doc->program) add_document_items(*doc->program, items);
    return response_json(id, json_array(items));
}

}  // namespace quorvel
