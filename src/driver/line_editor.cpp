// The shell's line editor: the history file's place, the table of bound keys, the key reader
// (one UTF-8 character or one bound escape sequence at a time; Ctrl-C cuts it short), and the
// editor's reads and history.
#include "driver/line_editor.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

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
    if (history) ::history(self->history_, &event, H_LOAD, history->c_str());  // none yet is fine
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
// read and then dropped.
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
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (ready >= 0 || errno != EINTR) return true;  // a byte, the end or an error: read says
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

// The next character for libedit: 1 with it in `key`, 0 at the end of input, -1 after Ctrl-C.
// An escape sequence is read whole first and handed on only when it is bound.
int LineEditor::next_key(wchar_t* key) {
    while (pending_.empty()) {
        unsigned char byte = 0;
        if (!read_byte(byte)) return interrupted_ ? -1 : 0;
        if (byte != 0x1B) {
            int more = continuation_bytes(byte);
            if (more < 0) continue;  // not UTF-8: no character of the line
            uint32_t code = more == 0 ? byte : byte & (0x3F >> more);
            bool whole = true;
            for (; more > 0; --more) {
                unsigned char next = 0;
                if (!read_byte(next)) return interrupted_ ? -1 : 0;
                whole = whole && (next & 0xC0) == 0x80;
                code = (code << 6) | (next & 0x3F);
            }
            if (!whole) continue;
            *key = static_cast<wchar_t>(code);
            return 1;
        }
        std::string sequence(1, '\033');
        unsigned char next = 0;
        if (!read_byte(next)) return interrupted_ ? -1 : 0;
        sequence += static_cast<char>(next);
        if (next == '[' || next == 'O') {
            // CSI: parameters and intermediates up to a final byte; SS3: one final byte.
            while (sequence.size() <= kLongestKeySequence) {
                if (!read_byte(next)) return interrupted_ ? -1 : 0;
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
        // The terminal did not echo the key while the editor had it; show it as the shell did.
        std::cout << "^C" << std::flush;
        return Read::Interrupted;
    }
    if (!line || count <= 0) return Read::Ended;
    text.assign(line, static_cast<size_t>(count));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return Read::Text;
}

void LineEditor::remember(const std::string& input) {
    if (input.empty()) return;
    HistEvent event;
    ::history(history_, &event, H_ENTER, input.c_str());
    save_history();
}

// The whole history goes to the file in one replace, so a session that ends mid-save leaves
// the earlier file whole. libedit writes only to a real file (it sets the file's mode), so the
// text is made in an unnamed one first.
void LineEditor::save_history() {
    if (!history_path_ || save_failed_) return;
    FILE* scratch = std::tmpfile();
    if (!scratch) return;
    HistEvent event;
    std::string text;
    if (::history(history_, &event, H_SAVE_FP, scratch) >= 0 && std::fflush(scratch) == 0) {
        std::rewind(scratch);
        char piece[4096];
        for (size_t got; (got = std::fread(piece, 1, sizeof piece, scratch)) > 0;)
            text.append(piece, got);
    }
    std::fclose(scratch);
    if (text.empty()) return;
    // What was typed may hold a password or a token: a new history file is its owner's alone
    // (the replace keeps the bits of the file it replaces).
    if (!exists_quietly(*history_path_)) {
        const int made = ::open(history_path_->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (made >= 0) ::close(made);
    }
    std::string why;
    if (!write_file_atomically(*history_path_, text, &why)) {
        save_failed_ = true;
        std::cerr << "warning: cannot save the shell's history to " << *history_path_ << ": " << why
                  << "\n";
    }
}

}  // namespace quorvel
