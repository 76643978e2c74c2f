// The 16 documented error codes, in registry order, and their lookups.
#include "frontend/error_registry.h"

namespace quorvel {

// Runs only through instance(), since it is private. The table is filled first and the index built
// from it second; the index stores positions, so entries must not be reordered or removed
// afterwards.
ErrorRegistry::ErrorRegistry() {
    // Each row fills the struct by position: code, slug, title, category, explanation. All five
    // are strings, so two swapped values would still compile.
    definitions_ = {
        {"QV1001", "unknown-identifier", "Unknown Identifier", "Compiler",
         "The identifier, variable, or function is not declared in the current scope."},
        {"QV1002", "syntax-error", "Syntax Error", "Compiler",
         "Source code violates Quorvel grammatical rules and cannot be parsed."},
        {"QV1003", "type-mismatch", "Type Mismatch", "Compiler",
         "Expression type is incompatible with expected type annotation or operator operand."},
        {"QV1004", "invalid-function-call", "Invalid Function Call", "Compiler",
         "Incorrect number or type of arguments supplied to function call."},
        {"QV1005", "module-not-found", "Module Not Found", "Compiler",
         "The requested standard module or local file cannot be located."},
        {"QV2001", "package-not-found", "Package Not Found", "Package Manager",
         "Package is not installed in .quorvel/packages or missing from manifest."},
        {"QV2002", "file-not-found", "File Not Found", "CLI",
         "The specified source file cannot be opened or does not exist."},
        {"QV2003", "invalid-argument", "Invalid CLI Argument", "CLI",
         "Unrecognized subcommand or option flag passed to CLI tool."},
        {"QV3001", "dependency-resolution", "Dependency Resolution Error", "Package Manager",
         "Failed to solve compatible SemVer version set for package dependencies."},
        {"QV3002", "package-integrity", "Package Integrity Checksum Mismatch", "Package Manager",
         "Downloaded package SHA-256 hash does not match quorvel.lock."},
        {"QV4001", "division-by-zero", "Division by Zero", "Runtime",
         "Attempted integer or floating-point division by zero at runtime."},
        {"QV4002", "index-out-of-bounds", "Index Out of Bounds", "Runtime",
         "Array or list index out of valid range [0, length - 1]."},
        {"QV4003", "key-not-found", "Key Not Found", "Runtime",
         "Key does not exist in target map or dictionary."},
        {"QV4004", "null-reference", "Null Reference", "Runtime",
         "Attempted member access or invocation on null value."},
        {"QV4005", "file-io-error", "File I/O Error", "Runtime",
         "Filesystem read or write operation failed during runtime execution."},
        {"QV5001", "compiler-error", "Internal Compiler Error", "System",
         "Unexpected compiler error during native IR code generation."},
    };
    // Maps each code to its position, so "QV1001" gives 0 and "QV2001" gives 5. emplace keeps the
    // first entry, so a later row repeating a code would be unreachable through lookup.
    for (uint64_t i = 0; i < definitions_.size(); ++i) code_index_.emplace(definitions_[i].code, i);
}

const ErrorRegistry& ErrorRegistry::instance() {
    // A function-local static is constructed on the first call, and the language makes concurrent
    // first callers wait for that one construction.
    static const ErrorRegistry reg;
    return reg;
}

// The pointer refers into the registry's own vector: callers must not free it, and it stays valid
// as long as the registry does.
const ErrorCodeDefinition* ErrorRegistry::lookup(const std::string& code) const {
    auto it = code_index_.find(code);
    return it == code_index_.end() ? nullptr : &definitions_[it->second];
}

// An unregistered code gives an empty string, not an error.
std::string ErrorRegistry::get_doc_slug(const std::string& code) const {
    const ErrorCodeDefinition* def = lookup(code);
    return def ? def->slug : std::string();
}

std::string ErrorRegistry::get_doc_url(const std::string& code) const {
    const ErrorCodeDefinition* def = lookup(code);
    // Without the slug test, an entry with an empty slug would yield an address that ends at
    // "/docs/errors/" and names no page.
    if (!def || def->slug.empty()) return {};
    return doc_url_for_slug(def->slug);
}

// Joins the parts without checking or escaping the slug or consulting the table:
// "division-by-zero" gives the base followed by "/docs/errors/division-by-zero".
std::string ErrorRegistry::doc_url_for_slug(std::string_view slug) {
    std::string url(kDocsBaseUrl);
    url += "/docs/errors/";
    url += slug;
    return url;
}

}  // namespace quorvel
