// Versions and requirements: SemVer parse, text and order; constraint
// matching and text; requirement parse and matching.
#include "package/semver.h"

#include "package/package_text.h"

namespace quorvel {

namespace {

// Cuts `text` at the first `mark`: the part after it is returned and `text`
// keeps the part before. Empty when the mark is absent.
std::string split_off(std::string& text, char mark) {
    const size_t at = text.find(mark);
    if (at == std::string::npos) return {};
    std::string after = text.substr(at + 1);
    text.resize(at);
    return after;
}

bool is_token_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

const char* op_text(ConstraintOp op) {
    switch (op) {
#define QUORVEL_CONSTRAINT_TEXT(name, value, text) \
    case ConstraintOp::name:                       \
        return text;
        QUORVEL_CONSTRAINT_OPS(QUORVEL_CONSTRAINT_TEXT)
#undef QUORVEL_CONSTRAINT_TEXT
    }
    return "";
}

// The operator a requirement token starts with and the length of its text;
// a token with no operator is an exact version.
std::pair<ConstraintOp, size_t> token_operator(std::string_view token) {
    if (token.starts_with(">=")) return {ConstraintOp::GreaterEqual, 2};
    if (token.starts_with("<=")) return {ConstraintOp::LessEqual, 2};
    switch (token.front()) {
        case '<':
            return {ConstraintOp::Less, 1};
        case '=':
            return {ConstraintOp::Exact, 1};
        case '>':
            return {ConstraintOp::Greater, 1};
        case '^':
            return {ConstraintOp::Caret, 1};
        case '~':
            return {ConstraintOp::Tilde, 1};
        default:
            return {ConstraintOp::Exact, 0};
    }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    std::string t(trim(text));
    if (t.empty()) return std::nullopt;
    if (t[0] == 'v' || t[0] == 'V') t.erase(0, 1);
    SemVer v;
    if (!t.empty()) {
        // Blanks around a label are not part of it: the written form could not carry them
        // back, since reading trims the whole text.
        v.build = trim(split_off(t, '+'));
        if (!t.empty()) v.prerelease = trim(split_off(t, '-'));
    }
    // Pieces end at each "."; a final "." starts no piece.
    std::vector<std::string_view> pieces;
    std::string_view rest(t);
    while (!rest.empty()) {
        const size_t dot = rest.find('.');
        pieces.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (pieces.empty()) return std::nullopt;
    int32_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (size_t i = 0; i < pieces.size() && i < 3; ++i) {
        const auto number = read_leading_int32(pieces[i]);
        if (!number) return std::nullopt;
        *fields[i] = *number;
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!prerelease.empty()) out += "-" + prerelease;
    if (!build.empty()) out += "+" + build;
    return out;
}

bool SemVer::operator==(const SemVer& other) const {
    return major == other.major && minor == other.minor && patch == other.patch &&
           prerelease == other.prerelease;
}

bool SemVer::operator<(const SemVer& other) const {
    if (major != other.major) return major < other.major;
    if (minor != other.minor) return minor < other.minor;
    if (patch != other.patch) return patch < other.patch;
    if (prerelease.empty()) return false;
    if (other.prerelease.empty()) return true;
    return prerelease < other.prerelease;  // byte-wise, unsigned
}

bool VersionConstraint::matches(const SemVer& v) const {
    const SemVer& b = version;
    switch (op) {
        case ConstraintOp::Exact:
            return v == b;
        case ConstraintOp::Caret:
            if (v < b) return false;
            if (b.major > 0) return v.major == b.major;
            if (b.minor > 0) return v.major == 0 && v.minor == b.minor;
            return v.major == 0 && v.minor == 0 && v.patch == b.patch;
        case ConstraintOp::Tilde:
            return !(v < b) && v.major == b.major && v.minor == b.minor;
        case ConstraintOp::Greater:
            return !(v < b) && !(v == b);
        case ConstraintOp::GreaterEqual:
            return !(v < b);
        case ConstraintOp::Less:
            return v < b;
        case ConstraintOp::LessEqual:
            return v < b || v == b;
        case ConstraintOp::Any:
            return true;
    }
    return false;
}

std::string VersionConstraint::to_string() const {
    if (op == ConstraintOp::Any) return "*";
    return op_text(op) + version.to_string();
}

namespace {

// The words of a requirement text, each without one trailing comma; empty ones are skipped.
template <typename Visit>
void for_each_word(std::string_view rest, Visit visit) {
    while (!rest.empty()) {
        size_t start = 0;
        while (start < rest.size() && is_token_space(rest[start])) ++start;
        size_t end = start;
        while (end < rest.size() && !is_token_space(rest[end])) ++end;
        std::string_view token = rest.substr(start, end - start);
        rest.remove_prefix(end);
        if (!token.empty() && token.back() == ',') token.remove_suffix(1);
        if (!token.empty()) visit(token);
    }
}

// The constraint one word states, or nothing for a word without a version.
std::optional<VersionConstraint> constraint_of(std::string_view token) {
    VersionConstraint constraint;
    std::string_view version_text;
    if (token == "*") {
        constraint.op = ConstraintOp::Any;
        version_text = "0.0.0";
    } else {
        const auto [op, length] = token_operator(token);
        constraint.op = op;
        version_text = token.substr(length);
    }
    const auto version = SemVer::parse(version_text);
    if (!version) return std::nullopt;
    constraint.version = *version;
    return constraint;
}

}  // namespace

VersionRequirement VersionRequirement::parse(std::string_view text) {
    VersionRequirement req;
    req.raw = trim(text);
    if (req.raw.empty() || req.raw == "*") return req;
    req.constraints.clear();
    for_each_word(req.raw, [&](std::string_view token) {
        if (const auto constraint = constraint_of(token)) req.constraints.push_back(*constraint);
    });
    if (req.constraints.empty()) req.constraints.push_back(VersionConstraint{});
    return req;
}

std::optional<std::string> VersionRequirement::unread_word(std::string_view text) {
    const std::string_view t = trim(text);
    if (t == "latest") return std::nullopt;
    std::optional<std::string> unread;
    for_each_word(t, [&](std::string_view token) {
        if (!unread && !constraint_of(token)) unread = std::string(token);
    });
    return unread;
}

bool VersionRequirement::matches(const SemVer& v) const {
    for (const VersionConstraint& c : constraints)
        if (!c.matches(v)) return false;
    return true;
}

std::string VersionRequirement::display() const {
    return raw.empty() ? "*" : raw;
}

}  // namespace quorvel
