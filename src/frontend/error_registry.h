// The process-wide, read-only table of documented error codes and their
// documentation addresses. Built on first use; never changes afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

// Scheme and host of the error documentation site, without a trailing slash.
// The one place the address is set: the registry and the driver's
// file-not-found block both build their links from it.
inline constexpr std::string_view kDocsBaseUrl = "https://quorvel.dev";

struct ErrorCodeDefinition {
    std::string code;
    std::string slug;
    std::string title;
    std::string category;
    std::string explanation;
};

class ErrorRegistry {
public:
    static const ErrorRegistry& instance();

    // Null when the code is not registered (exact, case-sensitive match).
    const ErrorCodeDefinition* lookup(const std::string& code) const;
    std::string get_doc_slug(const std::string& code) const;
    std::string get_doc_url(const std::string& code) const;

    // The address for a slug, shared with callers that print a fixed block.
    static std::string doc_url_for_slug(std::string_view slug);

private:
    ErrorRegistry();

    std::vector<ErrorCodeDefinition> definitions_;
    std::unordered_map<std::string, uint64_t> code_index_;
};

}  // namespace quorvel
