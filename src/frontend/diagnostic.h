// Positions in source text, the store of source texts with their line tables,
// and the collector of diagnostics with its text and JSON renderings.
// Ordered: positions, SourceManager, Diagnostic, DiagnosticEngine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct SourceLocation {
    uint64_t line = 0;    // 1-based; 0 means no position
    uint64_t column = 0;  // 1-based, in bytes
    uint64_t offset = 0;  // 0-based byte offset
};

struct SourceSpan {
    SourceLocation start;
    SourceLocation end;  // just past the last byte
    std::string file;

    static SourceSpan merge(const SourceSpan& first, const SourceSpan& last);
};

class SourceManager {
public:
    struct FileEntry {
        std::string name;
        std::string content;
        std::vector<uint64_t> line_offsets;  // element k: offset where line k+1 begins
    };

    void add_file(std::string name, std::string content);
    bool has_file(const std::string& name) const;
    std::string_view get_content(const std::string& name) const;
    std::string_view get_line_content(const std::string& name, size_t line) const;
    void clear();

    std::vector<FileEntry> files;

private:
    const FileEntry* find(const std::string& name) const;
    static void compute_line_offsets(FileEntry& entry);
};

enum class DiagnosticLevel { Note = 0, Help = 1, Warning = 2, Error = 3 };

std::string_view diagnostic_level_word(DiagnosticLevel level);

// The text as the inside of a JSON string: quote, backslash and control bytes escaped
// (\b \t \n \f \r, others as \u00XX); every other byte, UTF-8 included, unchanged.
std::string escape_json(std::string_view text);

struct Diagnostic {
    Diagnostic(DiagnosticLevel level, std::string message, SourceSpan span, std::string help,
               std::string code);

    std::string to_json() const;

    DiagnosticLevel level;
    std::string code;
    std::string message;
    SourceSpan span;
    std::string help;
};

class DiagnosticEngine {
public:
    DiagnosticEngine(SourceManager& sources, bool use_colors);

    void report(DiagnosticLevel level, const std::string& message, SourceSpan span,
                const std::string& help, const std::string& code);
    void error(const std::string& message, SourceSpan span, const std::string& help = "",
               const std::string& code = "");
    void warning(const std::string& message, SourceSpan span, const std::string& help = "",
                 const std::string& code = "");
    void note(const std::string& message, SourceSpan span);
    void help(const std::string& message, SourceSpan span);
    void clear();

    void render(std::ostream& out) const;
    void render_single(std::ostream& out, const Diagnostic& d) const;
    std::string render_to_string() const;
    std::string to_json() const;

    SourceManager* sources;
    bool use_colors;
    std::vector<Diagnostic> diagnostics;
    uint64_t error_count = 0;
    uint64_t warning_count = 0;

private:
    void render_excerpt(std::ostream& out, const Diagnostic& d, std::string_view level_color) const;
};

}  // namespace quorvel
