// Source positions, the line tables of registered texts, and the two
// renderings of diagnostics: coloured text with an excerpt, and JSON.
#include "frontend/diagnostic.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "frontend/byte_classes.h"
#include "frontend/error_registry.h"
#include "frontend/terminal.h"
#include "frontend/utf8_text.h"

namespace quorvel {

namespace {

// The gutter never gets narrower than two digits, so short files line up.
constexpr size_t kMinGutterWidth = 2;

// The switch has no default, so a compiler with switch warnings on can point out an enumerator
// added without a colour. The return after it serves only a value outside the enum.
std::string_view level_color(DiagnosticLevel level) {
    switch (level) {
        case DiagnosticLevel::Error: return Terminal::kRed;
        case DiagnosticLevel::Warning: return Terminal::kYellow;
        case DiagnosticLevel::Note: return Terminal::kBlue;
        case DiagnosticLevel::Help: return Terminal::kGreen;
    }
    return Terminal::kReset;
}

}  // namespace

std::string escape_json(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    // Reading the bytes as unsigned char matters: where char is signed, a UTF-8 byte such as 0xC3
    // would be negative, pass the `< 0x20` test below and be escaped as a control byte.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xf];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// The positions are not compared: the caller passes the spans in source order, and the result runs
// from the start of one to the end of the other. The second file name counts only when the first
// is empty.
SourceSpan SourceSpan::merge(const SourceSpan& first, const SourceSpan& last) {
    return SourceSpan{first.start, last.end, first.file.empty() ? last.file : first.file};
}

// --- SourceManager -------------------------------------------------------------

void SourceManager::add_file(std::string name, std::string content) {
    // A name stays unique among entries added here: registering it again replaces the text and
    // rebuilds its line table. Views handed out earlier for the old text must not be used
    // afterwards.
    for (FileEntry& entry : files) {
        if (entry.name == name) {
            entry.content = std::move(content);
            compute_line_offsets(entry);
            return;
        }
    }
    files.push_back(FileEntry{std::move(name), std::move(content), {}});
    // The table is built on the stored entry, since `content` has been moved from by now.
    compute_line_offsets(files.back());
}

bool SourceManager::has_file(const std::string& name) const { return find(name) != nullptr; }

// An unknown name and a registered empty text both give an empty view; has_file tells them apart.
std::string_view SourceManager::get_content(const std::string& name) const {
    const FileEntry* entry = find(name);
    return entry ? std::string_view(entry->content) : std::string_view();
}

std::string_view SourceManager::get_line_content(const std::string& name, size_t line) const {
    const FileEntry* entry = find(name);
    if (!entry) return {};
    const size_t count = entry->line_offsets.size();
    if (line == 0 || line > count) return {};
    const size_t begin = entry->line_offsets[line - 1];
    size_t end = line < count ? entry->line_offsets[line] - 1 : entry->content.size();
    // `end > begin` keeps an empty line from looking at the byte before it, which for an empty
    // first line would be index -1.
    if (end > begin && entry->content[end - 1] == '\r') --end;
    return std::string_view(entry->content).substr(begin, end - begin);
}

void SourceManager::clear() { files.clear(); }

const SourceManager::FileEntry* SourceManager::find(const std::string& name) const {
    // The pointer goes into `files`, so it holds only until an entry is added or the list is
    // cleared.
    for (const FileEntry& entry : files)
        if (entry.name == name) return &entry;
    return nullptr;
}

void SourceManager::compute_line_offsets(FileEntry& entry) {
    entry.line_offsets.assign(1, 0);
    const std::string& text = entry.content;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || is_lone_cr(text, i)) entry.line_offsets.push_back(i + 1);
}

// --- Diagnostic ------------------------------------------------------------------

std::string_view diagnostic_level_word(DiagnosticLevel level) {
    switch (level) {
        case DiagnosticLevel::Note: return "note";
        case DiagnosticLevel::Help: return "help";
        case DiagnosticLevel::Warning: return "warning";
        case DiagnosticLevel::Error: return "error";
    }
    return "error";
}

// Inside the parentheses each name means the parameter, not the member it hides, so the strings
// and the span are moved out of the by-value arguments.
Diagnostic::Diagnostic(DiagnosticLevel level, std::string message, SourceSpan span,
                       std::string help, std::string code)
    : level(level),
      code(std::move(code)),
      message(std::move(message)),
      span(std::move(span)),
      help(std::move(help)) {}

std::string Diagnostic::to_json() const {
    const std::string link = ErrorRegistry::instance().get_doc_url(code);
    // File names and quoted source are bytes; JSON text must be UTF-8.
    const auto text = [](std::string_view bytes) { return escape_json(to_valid_utf8(bytes)); };
    std::ostringstream out;
    out << "{\n"
        << "  \"level\": \"" << diagnostic_level_word(level) << "\",\n"
        << "  \"code\": \"" << text(code) << "\",\n"
        << "  \"message\": \"" << text(message) << "\",\n"
        << "  \"file\": \"" << text(span.file) << "\",\n"
        << "  \"line\": " << span.start.line << ",\n"
        << "  \"column\": " << span.start.column << ",\n"
        << "  \"end_line\": " << span.end.line << ",\n"
        << "  \"end_column\": " << span.end.column << ",\n"
        << "  \"hint\": \"" << text(help) << "\"";
    // The key is left out when the registry gives no link, which is why the comma is written here
    // and not after the hint.
    if (!link.empty()) out << ",\n  \"documentation\": \"" << escape_json(link) << "\"";
    out << "\n}";
    return out.str();
}

// --- DiagnosticEngine ------------------------------------------------------------

DiagnosticEngine::DiagnosticEngine(SourceManager& sources, bool use_colors)
    : sources(&sources), use_colors(use_colors) {}

// The other reporting methods end here, which keeps the two counters in step with the list. Notes
// and helps are stored but not counted, and nothing is printed until a render. An empty code stays
// empty; the default codes come from error and warning.
void DiagnosticEngine::report(DiagnosticLevel level, const std::string& message, SourceSpan span,
                              const std::string& help, const std::string& code) {
    if (level == DiagnosticLevel::Error) ++error_count;
    if (level == DiagnosticLevel::Warning) ++warning_count;
    diagnostics.emplace_back(level, message, std::move(span), help, code);
}

void DiagnosticEngine::error(const std::string& message, SourceSpan span, const std::string& help,
                             const std::string& code) {
    report(DiagnosticLevel::Error, message, std::move(span), help, code.empty() ? "QV1002" : code);
}

void DiagnosticEngine::warning(const std::string& message, SourceSpan span,
                               const std::string& help, const std::string& code) {
    report(DiagnosticLevel::Warning, message, std::move(span), help,
           code.empty() ? "QV200" : code);
}

void DiagnosticEngine::note(const std::string& message, SourceSpan span) {
    report(DiagnosticLevel::Note, message, std::move(span), "", "");
}

void DiagnosticEngine::help(const std::string& message, SourceSpan span) {
    report(DiagnosticLevel::Help, message, std::move(span), "", "");
}

void DiagnosticEngine::clear() {
    diagnostics.clear();
    error_count = 0;
    warning_count = 0;
}

// Each diagnostic is written as one block: standard error is unbuffered, and an excerpt of a
// long line would otherwise cost a write per character.
void DiagnosticEngine::render(std::ostream& out) const {
    std::ostringstream block;
    for (const Diagnostic& d : diagnostics) {
        // The stream is reused, so it must be emptied first, or each block would repeat the ones
        // before it.
        block.str("");
        render_single(block, d);
        out << block.view();
    }
}

std::string DiagnosticEngine::render_to_string() const {
    std::ostringstream out;
    render(out);
    return out.str();
}

std::string DiagnosticEngine::to_json() const {
    std::string out = "[\n";
    for (size_t i = 0; i < diagnostics.size(); ++i) {
        out += diagnostics[i].to_json();
        // JSON allows no comma after the last element. With no diagnostics the result is just the
        // two brackets, still a valid array.
        out += i + 1 < diagnostics.size() ? ",\n" : "\n";
    }
    out += "]\n";
    return out;
}

void DiagnosticEngine::render_single(std::ostream& out, const Diagnostic& d) const {
    const std::string_view color = Terminal::paint(use_colors, level_color(d.level));
    const std::string_view reset = Terminal::paint(use_colors, Terminal::kReset);
    const std::string_view bold = Terminal::paint(use_colors, Terminal::kBold);
    const std::string_view gutter = Terminal::paint(use_colors, Terminal::kCyan);

    out << color << diagnostic_level_word(d.level);
    if (!d.code.empty()) out << '[' << d.code << ']';
    out << ':' << reset << '\n';
    out << "    " << bold << d.message << reset << "\n\n";

    if (!(d.span.file.empty() && d.span.start.line == 0)) {
        // The conditional yields a temporary string in both cases, and binding it to the const
        // reference keeps it alive to the end of the block.
        const std::string& file = d.span.file.empty() ? std::string("<input>") : d.span.file;
        out << gutter << "    --> " << reset << file << ':' << d.span.start.line << ':'
            << d.span.start.column << "\n\n";
        if (d.span.start.line != 0) render_excerpt(out, d, color);
    }

    if (!d.help.empty()) {
        out << "\n    " << Terminal::paint(use_colors, Terminal::kGreen) << "help: " << reset << bold
            << d.help << reset << '\n';
    }
    const std::string link = ErrorRegistry::instance().get_doc_url(d.code);
    if (!link.empty()) {
        out << "\n    " << bold << "Learn more:" << reset << "\n    " << gutter << link << reset
            << '\n';
    }
    out << '\n';
}

// Writes the source line behind its number, then a caret row behind a blank gutter of the same
// width. `level_color` is the already painted colour and hides the function of that name. A file
// or line the source manager does not know gives an empty source line, with the carets still
// drawn.
void DiagnosticEngine::render_excerpt(std::ostream& out, const Diagnostic& d,
                                      std::string_view level_color) const {
    const std::string_view reset = Terminal::paint(use_colors, Terminal::kReset);
    const std::string_view gutter = Terminal::paint(use_colors, Terminal::kCyan);
    const SourceLocation& start = d.span.start;
    const SourceLocation& end = d.span.end;
    const std::string_view text = sources->get_line_content(d.span.file, start.line);
    const std::string number = std::to_string(start.line);
    const size_t width = std::max(kMinGutterWidth, number.size());

    out << gutter << "    " << std::string(width - number.size(), ' ') << number << " | " << reset
        << text << '\n';

    out << gutter << "    " << std::string(width, ' ') << " | " << reset;
    std::string indent;
    if (start.column > 1) indent.reserve(start.column - 1);
    // Tabs of the source line are repeated so that the caret row advances by the same tab stops;
    // other bytes, and columns past the end of the line, become spaces. The test for a column
    // above 1 comes first because `column - 1` is unsigned and would wrap at column 0.
    for (uint64_t j = 0; start.column > 1 && j < start.column - 1; ++j)
        indent += j < text.size() && text[j] == '\t' ? '\t' : ' ';
    out << indent;
    // The end column is just past the last byte, so columns 5 to 8 on one line give three carets.
    // A span that is empty, reversed or reaches another line gets a single caret, and the
    // subtraction never wraps.
    const bool same_line = start.line == end.line && end.column > start.column;
    const uint64_t carets = same_line ? end.column - start.column : 1;
    out << level_color << std::string(carets, '^') << reset << '\n';
}

}  // namespace quorvel
