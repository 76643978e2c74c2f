// Semantic versions and the version requirements of dependency entries:
// `SemVer` (lenient parse, total order ignoring build metadata), the
// constraint operators, `VersionConstraint` and `VersionRequirement`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct SemVer {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string prerelease;
    std::string build;

    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;

    // Both ignore `build`.
    bool operator==(const SemVer& other) const;
    bool operator<(const SemVer& other) const;
};

// Operator, its stored value and its text, in one list.
#define QUORVEL_CONSTRAINT_OPS(X) \
    X(Exact, 0, "=")              \
    X(Caret, 1, "^")              \
    X(Tilde, 2, "~")              \
    X(Greater, 3, ">")            \
    X(GreaterEqual, 4, ">=")      \
    X(Less, 5, "<")               \
    X(LessEqual, 6, "<=")         \
    X(Any, 7, "*")

enum class ConstraintOp : int32_t {
#define QUORVEL_CONSTRAINT_ENUM(name, value, text) name = value,
    QUORVEL_CONSTRAINT_OPS(QUORVEL_CONSTRAINT_ENUM)
#undef QUORVEL_CONSTRAINT_ENUM
};

struct VersionConstraint {
    ConstraintOp op = ConstraintOp::Any;
    SemVer version;

    bool matches(const SemVer& v) const;
    std::string to_string() const;
};

struct VersionRequirement {
    std::vector<VersionConstraint> constraints{VersionConstraint{}};
    std::string raw = "*";

    // Never fails: tokens that do not parse are dropped, and a requirement
    // left without constraints accepts every version.
    static VersionRequirement parse(std::string_view text);
    // The first word of `text` that parse would drop, or nothing when it reads
    // every word ("latest", "*" and the empty text read as any version).
    static std::optional<std::string> unread_word(std::string_view text);
    bool matches(const SemVer& v) const;
    // `raw`, or "*" when it is empty.
    std::string display() const;
};

}  // namespace quorvel
