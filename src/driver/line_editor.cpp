// The shell's line editor: the history file's place, the table of bound keys, the text the
// editor carries, the key reader (one UTF-8 character, one byte that is none, or one bound
// escape sequence at a time; Ctrl-C cuts it short), the editor's reads, and the history file
// shared by the shells open at once.
#include "driver/line_editor.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "platform/file_replace.h"
#include "runtime/interrupt.h"

namespace quorvel {

namespace {

constexpr const char* kHistoryVariable = "QUORVEL_HISTORY";
constexpr const char* kHistoryFileName = ".quorvel_history";
// Entries kept, in the session and in the file: enough for weeks of work, small to load.
constexpr int kHistoryEntries = 1000;
// The longest escape sequence a key sends (ESC [ 1 ; 5 C is six bytes); a longer one is no
// key's and is dropped.
constexpr size_t kLongestKeySequence = 16;
// Marks the start and end of the prompt's colour sequences, which take no columns.
constexpr char kPromptEscape = '\1';
// A byte from 0x80 up that starts no UTF-8 character travels as this plus the byte: U+10FF00
// to U+10FF7F, private use characters that print (libedit writes a character that does not
// print to the history file in a form it cannot read back).
constexpr uint32_t kByteCodePoints = 0x10FE80;
constexpr uint32_t kFirstByteCodePoint = kByteCodePoints + 0x80;
constexpr uint32_t kLastByteCodePoint = kByteCodePoints + 0xFF;

bool stands_for_a_byte(uint32_t code) {
    return code >= kFirstByteCodePoint && code <= kLastByteCodePoint;
}
// Times the history file's lock is taken again because a save by another shell put a new file
// under its name meanwhile; each try means another save went through.
constexpr int kHistoryLockTries = 64;

struct KeyBinding {
    const char* keys;  // as libedit spells them: "^A" is Ctrl-A, "\033[A" the Up arrow
    const char* command;
};

// The keys the shell binds beyond libedit's emacs defaults, so they mean on every terminal what
// they mean in other shells. The escape sequences are also the only ones let through.
constexpr KeyBinding kKeyBindings[] = {
    {"^A", "ed-move-to-beg"},      {"^E", "ed-move-to-end"},
    {"^B", "ed-prev-char"},        {"^F", "ed-next-char"},
    {"^K", "ed-kill-line"},        {"^U", "vi-kill-line-prev"},
    {"^W", "ed-delete-prev-word"}, {"^R", "em-inc-search-prev"},
    {"^L", "ed-clear-screen"},     {"\033[A", "ed-prev-history"},
    {"\033OA", "ed-prev-history"}, {"\033[B", "ed-next-history"},
    {"\033OB", "ed-next-history"}, {"\033[C", "ed-next-char"},
    {"\033OC", "ed-next-char"},    {"\033[D", "ed-prev-char"},
    {"\033OD", "ed-prev-char"},    {"\033[H", "ed-move-to-beg"},
    {"\033OH", "ed-move-to-beg"},  {"\033[1~", "ed-move-to-beg"},
    {"\033[7~", "ed-move-to-beg"}, {"\033[F", "ed-move-to-end"},
    {"\033OF", "ed-move-to-end"},  {"\033[4~", "ed-move-to-end"},
    {"\033[8~", "ed-move-to-end"}, {"\033[3~", "ed-delete-next-char"},
    {"\033[1;5C", "em-next-word"}, {"\033[1;5D", "ed-prev-word"},
};

bool is_bound_sequence(std::string_view keys) {
    for (const KeyBinding& binding : kKeyBindings)
        if (keys == binding.keys) return true;
    return false;
}

// libedit shows and converts text in the locale's encoding: the shell's is UTF-8.
void use_utf8_characters() {
    setlocale(LC_CTYPE, "");
    if (std::string_view(nl_langinfo(CODESET)) != "UTF-8") setlocale(LC_CTYPE, "C.UTF-8");
}

// The bytes after a UTF-8 lead byte, or -1 for a byte that starts no character.
int continuation_bytes(unsigned char lead) {
    if (lead < 0x80) return 0;
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return -1;
}

// The code point of the UTF-8 character that fills `bytes`, or nothing when they are no whole
// character in its shortest form (a surrogate, a code point beyond U+10FFFF).
std::optional<uint32_t> whole_character(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const int more = continuation_bytes(lead);
    if (more < 0 || bytes.size() != static_cast<size_t>(more) + 1) return std::nullopt;
    uint32_t code = more == 0 ? lead : lead & (0x3F >> more);
    for (int i = 1; i <= more; ++i) {
        const auto next = static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        code = (code << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return std::nullopt;
    return code;
}

// The length of the character at the front of `bytes` that the editor carries as it is, or 0
// when the first byte travels alone.
size_t carried_character_length(std::string_view bytes) {
    const int more = continuation_bytes(static_cast<unsigned char>(bytes[0]));
    if (more < 0 || bytes.size() <= static_cast<size_t>(more)) return 0;
    const auto code = whole_character(bytes.substr(0, static_cast<size_t>(more) + 1));
    return code && !stands_for_a_byte(*code) ? static_cast<size_t>(more) + 1 : 0;
}

void append_four_byte_character(std::string& out, uint32_t code) {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
}

}  // namespace

std::string bytes_as_editor_text(std::string_view bytes) {
    std::string text;
    for (size_t at = 0; at < bytes.size();) {
        if (const size_t length = carried_character_length(bytes.substr(at))) {
            text.append(bytes.substr(at, length));
            at += length;
        } else {
            append_four_byte_character(text,
                                       kByteCodePoints + static_cast<unsigned char>(bytes[at]));
            ++at;
        }
    }
    return text;
}

std::string editor_text_as_bytes(std::string_view text) {
    std::string bytes;
    for (size_t at = 0; at < text.size();) {
        const auto code =
            at + 4 <= text.size() ? whole_character(text.substr(at, 4)) : std::nullopt;
        if (code && stands_for_a_byte(*code)) {
            bytes += static_cast<char>(*code - kByteCodePoints);
            at += 4;
        } else {
            bytes += text[at++];
        }
    }
    return bytes;
}

std::optional<std::string> shell_history_path() {
    if (const char* named = std::getenv(kHistoryVariable)) {
        if (*named == '\0') return std::nullopt;
        return std::string(named);
    }
    const char* home = std::getenv("HOME");
    if (!home || *home == '\0') return std::nullopt;
    return std::string(home) + "/" + kHistoryFileName;
}

std::unique_ptr<LineEditor> LineEditor::open(std::optional<std::string> history) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return nullptr;
    use_utf8_characters();
    std::unique_ptr<LineEditor> self(new LineEditor());
    self->editor_ = el_init("quorvel", stdin, stdout, stderr);
    self->history_ = history_init();
    if (!self->editor_ || !self->history_) return nullptr;
    HistEvent event;
    ::history(self->history_, &event, H_SETSIZE, kHistoryEntries);
    ::history(self->history_, &event, H_SETUNIQUE, 1);
    // None yet is fine; only a file is read (a pipe under the name would hold the shell).
    std::error_code ec;
    if (history && std::filesystem::is_regular_file(*history, ec))
        ::history(self->history_, &event, H_LOAD, history->c_str());
    self->history_path_ = std::move(history);
    EditLine* el = self->editor_;
    el_set(el, EL_CLIENTDATA, self.get());
    el_set(el, EL_EDITOR, "emacs");
    el_set(el, EL_PROMPT_ESC, &LineEditor::prompt_of, kPromptEscape);
    el_set(el, EL_HIST, ::history, self->history_);
    el_set(el, EL_GETCFN, &LineEditor::read_key);
    for (const KeyBinding& binding : kKeyBindings)
        el_set(el, EL_BIND, binding.keys, binding.command, nullptr);
    return self;
}

LineEditor::~LineEditor() {
    if (editor_) el_end(editor_);
    if (history_) history_end(history_);
}

const char* LineEditor::prompt_of(EditLine* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return static_cast<LineEditor*>(self)->prompt_.c_str();
}

int LineEditor::read_key(EditLine* editor, wchar_t* key) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return static_cast<LineEditor*>(self)->next_key(key);
}

// A Ctrl-C that came before a read began (between two reads, or as the editor set up) counts
// as well as one during it: the flag is tested with SIGINT held back and the wait lets it in
// atomically, so no interrupt slips between the test and the wait and leaves the next line to be
// read and then dropped. The wait can also end with input and the signal together (keys typed
// just after the Ctrl-C: the terminal flushed what came before it); the signal is let in then,
// so the flag is tested again and those keys stay unread, for the next prompt.
bool wait_for_input_or_interrupt() {
    sigset_t interrupt, before;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    while (true) {
        pthread_sigmask(SIG_BLOCK, &interrupt, &before);
        if (interrupt_requested()) {
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            return false;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ppoll(&input, 1, nullptr, &before);
        const int wait_error = errno;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (interrupt_requested()) return false;
        if (ready < 0 && wait_error == EINTR) continue;  // another signal
        return true;  // a byte, the end or an error: the read says which
    }
}

// One byte of standard input; false at its end, on an error, or when Ctrl-C cut the read short.
bool LineEditor::read_byte(unsigned char& byte) {
    while (true) {
        if (!wait_for_input_or_interrupt()) {
            interrupted_ = true;
            return false;
        }
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) return true;
        if (got < 0 && errno == EINTR) continue;  // the flag is tested again before the next read
        return false;
    }
}

// The next byte: one read past a character that is none first, else one of standard input.
bool LineEditor::next_byte(unsigned char& byte) {
    if (lookahead_.empty()) return read_byte(byte);
    byte = static_cast<unsigned char>(lookahead_.front());
    lookahead_.erase(0, 1);
    return true;
}

// The next character for libedit: 1 with it in `key`, 0 at the end of input, -1 after Ctrl-C.
// A byte that starts no UTF-8 character is one character of its own (bytes_as_editor_text),
// and the bytes read after it are read again. An escape sequence is read whole first and handed
// on only when it is bound.
int LineEditor::next_key(wchar_t* key) {
    while (pending_.empty()) {
        unsigned char byte = 0;
        if (!next_byte(byte)) return interrupted_ ? -1 : 0;
        if (byte != 0x1B) {
            std::string bytes(1, static_cast<char>(byte));
            for (int more = continuation_bytes(byte); more > 0; --more) {
                unsigned char next = 0;
                if (!next_byte(next)) return interrupted_ ? -1 : 0;
                bytes += static_cast<char>(next);
                if ((next & 0xC0) != 0x80) break;
            }
            const std::optional<uint32_t> code = whole_character(bytes);
            if (code && !stands_for_a_byte(*code)) {
                *key = static_cast<wchar_t>(*code);
                return 1;
            }
            lookahead_.insert(0, bytes.substr(1));
            *key = static_cast<wchar_t>(kByteCodePoints + byte);
            return 1;
        }
        std::string sequence(1, '\033');
        unsigned char next = 0;
        if (!next_byte(next)) return interrupted_ ? -1 : 0;
        sequence += static_cast<char>(next);
        if (next == '[' || next == 'O') {
            // CSI: parameters and intermediates up to a final byte; SS3: one final byte.
            while (sequence.size() <= kLongestKeySequence) {
                if (!next_byte(next)) return interrupted_ ? -1 : 0;
                sequence += static_cast<char>(next);
                if (sequence[1] == 'O' || (next >= 0x40 && next <= 0x7E)) break;
            }
            if (!is_bound_sequence(sequence)) continue;  // a key the shell does not bind
        }
        pending_ = sequence;  // ESC and one byte: a meta key, libedit's to bind or refuse
    }
    *key = static_cast<unsigned char>(pending_.front());
    pending_.erase(0, 1);
    return 1;
}

LineEditor::Read LineEditor::read(const std::string& prompt, std::string& text) {
    prompt_.clear();
    // The colour sequences of the prompt go between markers: they take no columns.
    for (size_t i = 0; i < prompt.size(); ++i) {
        if (prompt[i] != '\033') {
            prompt_ += prompt[i];
            continue;
        }
        const size_t end = prompt.find('m', i);
        prompt_ += kPromptEscape;
        prompt_ += prompt.substr(i, end == std::string::npos ? std::string::npos : end - i + 1);
        prompt_ += kPromptEscape;
        if (end == std::string::npos) break;
        i = end;
    }
    interrupted_ = false;
    pending_.clear();
    int count = 0;
    const char* line = el_gets(editor_, &count);
    if (interrupted_ || (!line && count < 0 && interrupt_requested())) {
        lookahead_.clear();  // typed before the Ctrl-C: part of the line it drops
        // The terminal did not echo the key while the editor had it; show it as the shell did.
        std::cout << "^C" << std::flush;
        return Read::Interrupted;
    }
    if (!line || count <= 0) return Read::Ended;
    text = editor_text_as_bytes(std::string_view(line, static_cast<size_t>(count)));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return Read::Text;
}

void LineEditor::remember(const std::string& input) {
    if (input.empty()) return;
    const std::string entry = bytes_as_editor_text(input);
    HistEvent event;
    ::history(history_, &event, H_ENTER, entry.c_str());
    if (!history_path_ || save_failed_) return;
    unsaved_.push_back(entry);
    save_history();
}

namespace {

// The history file at `path` (made, its owner's alone, when it is not there, also where a
// symbolic link names it) opened and locked against the other shells that save to it, or -1
// with errno set. A save puts a new file under the name, so a lock on the file the name no
// longer points to is taken again. Ctrl-C stops the wait (EINTR).
int lock_history_file(const std::string& path) {
    for (int attempt = 0; attempt < kHistoryLockTries; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR && !interrupt_requested()) {
        }
        const int cause = errno;
        struct stat held {};
        struct stat named {};
        if (locked == 0 && ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
        if (locked != 0) {
            errno = cause;
            return -1;
        }
    }
    errno = EBUSY;
    return -1;
}

// The text libedit writes for `history`, made in an unnamed file: it writes only to a real
// file. Empty when it cannot be made.
std::string history_text(History* history) {
    FILE* scratch = std::tmpfile();
    if (!scratch) return "";
    HistEvent event;
    std::string text;
    if (::history(history, &event, H_SAVE_FP, scratch) >= 0 && std::fflush(scratch) == 0) {
        std::rewind(scratch);
        char piece[4096];
        for (size_t got; (got = std::fread(piece, 1, sizeof piece, scratch)) > 0;)
            text.append(piece, got);
    }
    std::fclose(scratch);
    return text;
}

}  // namespace

// The inputs of this session not yet saved go after what the file holds now, what other shells
// added since this one started included, so every line of every session is kept in the order
// typed; the last kHistoryEntries stay. The file is locked from its read until the new text is
// in place (one replace, so a session that ends mid-save leaves the earlier file whole).
LineEditor::Save LineEditor::merge_into_file(std::string& why) {
    const std::string& path = *history_path_;
    const int fd = lock_history_file(path);
    if (fd < 0) {
        if (errno == EINTR) return Save::Interrupted;
        why = std::strerror(errno);
        return Save::Failed;
    }
    const Save saved = merge_locked(fd, why);
    ::close(fd);  // only now: the new file is in place
    return saved;
}

LineEditor::Save LineEditor::merge_locked(int fd, std::string& why) {
    const std::string& path = *history_path_;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "not a regular file";
        return Save::Failed;
    }
    History* merged = history_init();
    if (!merged) {
        why = std::strerror(ENOMEM);
        return Save::Failed;
    }
    HistEvent event;
    ::history(merged, &event, H_SETSIZE, kHistoryEntries);
    ::history(merged, &event, H_SETUNIQUE, 1);
    // A file that holds something libedit cannot read is no history: it is left alone.
    const bool loaded = status.st_size == 0 || ::history(merged, &event, H_LOAD, path.c_str()) >= 0;
    for (const std::string& entry : unsaved_) ::history(merged, &event, H_ENTER, entry.c_str());
    const std::string text = history_text(merged);
    history_end(merged);
    if (!loaded) {
        why = "the file holds no shell history";
        return Save::Failed;
    }
    if (text.empty()) {
        why = "no room for the history's text";
        return Save::Failed;
    }
    return write_file_atomically(path, text, &why) ? Save::Saved : Save::Failed;
}

void LineEditor::save_history() {
    std::string why;
    switch (merge_into_file(why)) {
        case Save::Saved:
            unsaved_.clear();
            return;
        case Save::Interrupted:  // tried again with the next input
            return;
        case Save::Failed:
            save_failed_ = true;
            std::cerr << "warning: cannot save the shell's history to " << *history_path_ << ": "
                      << why << "\n";
            return;
    }
}

}  // namespace quorvel
