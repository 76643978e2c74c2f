// The source formatter and the fmt command: Formatter lays source text out again line by line
// (it never fails and never changes the program's tokens or its block structure), formats and
// rewrites files that parse, and describes a change as a line diff; fmt_command is the `fmt`
// command. Ordered: the per-file record, Formatter, the command and its options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Why a file could not be formatted; `none` for every file that was read (and, when asked,
// written back). A file that does not parse is left as it is: where indentation is meaning,
// laying out the lines after a syntax error may move statements between blocks.
enum class FormatFileProblem { none, cannot_read, does_not_parse, cannot_write };

// What format_file found out about one file.
struct FormatResult {
    // True when the file was read and already has its formatted form.
    bool already_formatted = true;
    // The formatted text; empty when the file could not be read.
    std::string formatted;
    // format_diff of the old and the formatted text when they differ, else empty.
    std::string diff;
    // The path exactly as given.
    std::string path;
    // Set when the file could not be read, did not parse, or could not be written back.
    FormatFileProblem problem = FormatFileProblem::none;
    // The rendered syntax errors of a file that does not parse.
    std::string syntax_errors;
    // Why a file could not be read or written back: the system's cause, or the size limit.
    std::string cause;
};

class Formatter {
  public:
    Formatter() = delete;

    // The house layout of a whole source text; any bytes are accepted.
    static std::string format_source(std::string_view source);
    // True exactly when format_source(source) == source.
    static bool is_formatted(std::string_view source);
    // The position-by-position line diff of two texts, with `path` in its two header lines.
    static std::string format_diff(std::string_view old_text, std::string_view new_text,
                                   const std::string& path);
    // Reads and formats one file that parses; with `write`, a changed file is replaced by its
    // formatted form through a temporary file beside it, so a failed write leaves it untouched.
    // A file that does not parse is neither formatted nor written.
    static FormatResult format_file(const std::string& path, bool write);
};

// The fmt command's options as the command line set them, applied in order.
struct FmtOptions {
    bool write = true;
    bool check = false;
    bool diff = false;
    bool stdin_mode = false;
    std::vector<std::string> files;
};

// The `fmt` command over parsed options; returns the exit status.
int fmt_command(FmtOptions options);

}  // namespace quorvel
