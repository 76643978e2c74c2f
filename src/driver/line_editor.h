// The shell's line editor on a terminal, built on libedit: moving and deleting within the line
// and by word, history of this and earlier sessions (kept in a file, a block of several lines as
// one entry, shared by shells open at once), incremental search and clearing the screen.
// Escape sequences of keys the editor does not bind are dropped whole, so none reaches the shell
// as text; bytes that are no UTF-8 reach it as they were typed. Ordered: where the history
// lives, then the editor.
#pragma once

#include <histedit.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The history file: the variable QUORVEL_HISTORY names it ("" keeps no history); otherwise
// ~/.quorvel_history. Nothing when there is none to keep.
std::optional<std::string> shell_history_path();

// Waits until standard input has a byte to read (or its end or an error); false, at once, when
// a Ctrl-C came before or during the wait. Every read of the shell's terminal waits here first.
bool wait_for_input_or_interrupt();

// The text the editor carries: libedit keeps only characters, so a byte that starts no UTF-8
// character (0xff, a lone 0xc3) travels as one of 128 private use characters of plane 16
// (U+10FF00 to U+10FF7F), which no keyboard sends. Such a character typed as UTF-8 travels as
// its four bytes, so the way back is exact for every text.
std::string bytes_as_editor_text(std::string_view bytes);
std::string editor_text_as_bytes(std::string_view text);

class LineEditor {
  public:
    enum class Read { Text, Interrupted, Ended };

    // An editor over standard input and output, both terminals, with the history of `history`
    // when given; nothing when the terminal cannot be edited.
    static std::unique_ptr<LineEditor> open(std::optional<std::string> history);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // One edited line after `prompt` (escape sequences allowed), without its newline; a block
    // recalled from history comes back whole, its lines joined by "\n". A Ctrl-C while editing
    // gives Interrupted, Ctrl-D on an empty line (or the end of input) Ended.
    Read read(const std::string& prompt, std::string& text);

    // Adds a complete input to the history and to the file, after what other shells added to
    // it meanwhile; a failed save is named once.
    void remember(const std::string& input);

  private:
    LineEditor() = default;
    static const char* prompt_of(EditLine* editor);
    static int read_key(EditLine* editor, wchar_t* key);
    int next_key(wchar_t* key);
    bool read_byte(unsigned char& byte);
    bool next_byte(unsigned char& byte);
    enum class Save { Saved, Interrupted, Failed };
    void save_history();
    Save merge_into_file(std::string& why);
    Save merge_locked(int fd, std::string& why);

    EditLine* editor_ = nullptr;
    History* history_ = nullptr;
    std::optional<std::string> history_path_;
    std::string prompt_;
    std::string pending_;       // bytes of a bound key sequence, handed on one at a time
    std::string lookahead_;     // bytes read past a character that is no UTF-8, read next
    std::vector<std::string> unsaved_;  // inputs of this session not yet in the file
    bool interrupted_ = false;  // the last read was cut short by Ctrl-C
    bool save_failed_ = false;
};

}  // namespace quorvel
