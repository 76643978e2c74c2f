// Text helpers shared by the package manager's readers (the whitespace trim is
// frontend/byte_classes.h's): the lines of a manifest or lockfile as both
// readers see them, quoting and unquoting with escapes, one-line string
// arrays, bounded decimal reads and the rules for names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/byte_classes.h"

namespace quorvel {

// One line of a manifest or lockfile as both readers see it: trimmed and cut at
// a '#' outside quotes. Offsets are into the whole text, so an editor can
// replace or drop exactly this line and keep every other byte.
struct ConfigLine {
    enum class Kind { Blank, Header, Entry, Other };
    Kind kind = Kind::Blank;
    size_t number = 0;       // counted from 1
    size_t begin = 0;        // the line's first byte
    size_t end = 0;          // the end of its content (a carriage return included), before "\n"
    size_t next = 0;         // the next line's first byte (the text's size after the last)
    std::string_view text;   // trimmed, comment cut
    std::string_view name;   // a Header's: the bytes between its outer brackets
    std::string_view key;    // an Entry's: before the first '=', trimmed
    std::string_view value;  // an Entry's: after it, trimmed
    size_t value_end = 0;    // an Entry's: offset just past its value
};

// The lines of `text`, cut at line feeds (a final line without one counts),
// after a leading UTF-8 byte-order mark, which spreadsheet-minded editors write.
std::vector<ConfigLine> config_lines(std::string_view text);

// A key as the file means it: a quoted key without its quotes (and escapes decoded).
std::string key_name(std::string_view key);

// A name as a key to write: bare when it is made of letters, digits, '_', '-' and '.',
// else in quotes, so it reads back as the same name.
std::string written_key(std::string_view name);

// What a value opens and leaves open (a string, an inline table), for the
// reader's message; nothing when it closes all it opens.
std::optional<std::string> unclosed_in(std::string_view value);

// trim, then one pair of matching outer double or single quotes removed.
std::string strip_quotes(std::string_view text);

// A bracketed list on one line cut at every comma; items trimmed, unquoted,
// empty ones dropped. Anything else gives an empty list.
std::vector<std::string> parse_string_array(std::string_view text);

// Leading whitespace skipped, then the longest run of decimal digits; whatever
// follows is ignored. Nothing when no digit is read or the value passes int32.
std::optional<int32_t> read_leading_int32(std::string_view text);

// The text between double quotes, with the quote, the backslash and every
// control byte escaped, so no value can end its string or its line early.
std::string in_quotes(std::string_view text);

// A value as the files store it: strip_quotes, and for a double-quoted value
// the escapes that in_quotes writes decoded. Any other backslash is kept as it
// stands, so older files read as they did.
std::string string_value(std::string_view text);

// `["a", "b"]`: each item in quotes, ", " between them.
std::string quoted_list(const std::vector<std::string>& items);

// Text as the package files are written: no NUL and no control byte other
// than tab, line feed and carriage return (the writers escape all others).
bool is_line_text(std::string_view text);

// No control byte, quote or backslash: text that every file the commands
// write (a manifest string, a starter program's string) carries as it is.
bool is_plain_text(std::string_view text);

// A name that can be joined to a directory as exactly one entry of it.
bool is_plain_component(std::string_view name);

// A name the commands accept for a package: letters, digits, '_', '-' and
// '.', beginning with a letter, a digit or '_', of bounded length. Such a
// name is a plain path component, a bare manifest key and a URL segment.
bool is_package_name(std::string_view name);

// The text for a message: control bytes and backslashes shown as
// escapes, so a hostile name cannot forge lines or colours.
std::string printable(std::string_view text);

}  // namespace quorvel
