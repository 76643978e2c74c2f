// Where the shell keeps its history: the variable names a file or none; otherwise the file in
// the user's home, and none without a home. The text the editor carries, and back. Then the
// editor on a terminal of its own: a Ctrl-C that came before a read began, bytes that are no
// UTF-8, and two editors saving to one history file in turn.
#include "driver/line_editor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_replace.h"

#include "runtime/interrupt.h"

namespace quorvel {
namespace {

// Sets or unsets one variable for the test's duration.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* before = std::getenv(name)) before_ = before;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable() {
        if (before_)
            setenv(name_, before_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> before_;
};

TEST(ShellHistoryPath, VariableThenHome) {
    struct Case {
        const char* variable;  // nullptr: unset
        const char* home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, "/home/ada", "/home/ada/.quorvel_history"},
        {"/tmp/other history", "/home/ada", "/tmp/other history"},
        {"", "/home/ada", std::nullopt},
        {nullptr, "", std::nullopt},
        {nullptr, nullptr, std::nullopt},
        {"relative.txt", nullptr, "relative.txt"},
    };
    for (const Case& c : cases) {
        ScopedVariable variable("QUORVEL_HISTORY", c.variable);
        ScopedVariable home("HOME", c.home);
        EXPECT_EQ(shell_history_path(), c.expected)
            << (c.variable ? c.variable : "(unset)") << " / " << (c.home ? c.home : "(unset)");
    }
}

// Every text comes back byte for byte; UTF-8 characters travel as they are, every other byte
// as a character of its own, also one of the characters that stand for bytes typed as UTF-8.
TEST(EditorText, BytesTravelAsCharactersAndComeBackWhole) {
    struct Case {
        std::string bytes;
        bool carried_as_is;
    };
    const Case cases[] = {
        {"", true},
        {"print(\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\")", true},
        {"\xFF\xFE", false},
        {"\xC3x", false},             // a character cut short; the byte after it stays
        {"\xE2\x82", false},          // cut short by the end
        {"\xC0\xAF", false},          // an overlong form
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xF4\x8F\xBC\x80", false},  // U+10FF00, which stands for a byte
        {"\xF4\x8F\xBE\x80", true},   // U+10FF80, past them
    };
    for (const Case& c : cases) {
        const std::string text = bytes_as_editor_text(c.bytes);
        EXPECT_EQ(text == c.bytes, c.carried_as_is) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(editor_text_as_bytes(text), c.bytes) << ::testing::PrintToString(c.bytes);
    }
    EXPECT_EQ(bytes_as_editor_text("\xFF"), "\xF4\x8F\xBD\xBF");
}

// Standard input and output on a new pseudo-terminal for the test's duration; `typed` goes in
// at its keyboard end.
class ScopedTerminal {
  public:
    ScopedTerminal() {
        keyboard_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (keyboard_ < 0 || grantpt(keyboard_) != 0 || unlockpt(keyboard_) != 0) return;
        const int screen = open(ptsname(keyboard_), O_RDWR | O_NOCTTY);
        if (screen < 0) return;
        saved_in_ = dup(STDIN_FILENO);
        saved_out_ = dup(STDOUT_FILENO);
        std::cout.flush();
        dup2(screen, STDIN_FILENO);
        dup2(screen, STDOUT_FILENO);
        close(screen);
    }
    ~ScopedTerminal() {
        std::cout.flush();
        if (saved_in_ >= 0) dup2(saved_in_, STDIN_FILENO), close(saved_in_);
        if (saved_out_ >= 0) dup2(saved_out_, STDOUT_FILENO), close(saved_out_);
        if (keyboard_ >= 0) close(keyboard_);
    }
    bool ready() const { return saved_out_ >= 0; }
    void type(const std::string& keys) const {
        ASSERT_EQ(write(keyboard_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

  private:
    int keyboard_ = -1;
    int saved_in_ = -1;
    int saved_out_ = -1;
};

// The Ctrl-C came while the shell was between two reads: the next read gives Interrupted at once
// and leaves what was typed after it for the read that follows, rather than reading that line
// and dropping it.
TEST(LineEditorInterrupt, ACtrlCBeforeTheReadCutsItShortAndKeepsTheTypedLine) {
    ScopedTerminal terminal;
    if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal could be opened here";
    std::unique_ptr<LineEditor> editor = LineEditor::open(std::nullopt);
    ASSERT_NE(editor, nullptr);
    terminal.type("kept\nnext\n");  // a second line: a wrong read cannot wait forever
    request_interrupt();
    std::string text;
    const LineEditor::Read first = editor->read("qv> ", text);
    const bool still_pending = take_interrupt();
    const LineEditor::Read second = editor->read("qv> ", text);
    editor.reset();
    EXPECT_EQ(first, LineEditor::Read::Interrupted);
    EXPECT_TRUE(still_pending);  // the shell takes it, and drops the unfinished input
    EXPECT_EQ(second, LineEditor::Read::Text);
    EXPECT_EQ(text, "kept");
}

// What is typed at the terminal comes back byte for byte, as a pipe would give it.
TEST(LineEditorBytes, BytesThatAreNoUtf8ComeBackAsTyped) {
    ScopedTerminal terminal;
    if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal could be opened here";
    std::unique_ptr<LineEditor> editor = LineEditor::open(std::nullopt);
    ASSERT_NE(editor, nullptr);
    const std::string typed = "s = \"\xFF\xFE\xC3(\xC3\xA9\xED\xA0\x80\xF4\x8F\xBC\x80\"";
    terminal.type(typed + "\n");
    std::string text;
    const LineEditor::Read read = editor->read("qv> ", text);
    editor.reset();
    EXPECT_EQ(read, LineEditor::Read::Text);
    EXPECT_EQ(text, typed);
}

// A folder of the test's own, removed at its end.
class ScopedFolder {
  public:
    ScopedFolder() {
        char name[] = "/tmp/quorvel_history_test_XXXXXX";
        if (mkdtemp(name)) path_ = name;
    }
    ~ScopedFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string file_text(const std::filesystem::path& path) {
    return read_whole_file(path).value_or("(none)");
}

// Two editors open at once on one file, each remembering in turn: the file holds every input of
// both in that order, whichever saved last. A file that is no history is left alone.
TEST(LineEditorHistory, EditorsOpenAtOnceKeepEachOthersInputs) {
    ScopedTerminal terminal;
    if (!terminal.ready()) GTEST_SKIP() << "no pseudo-terminal could be opened here";
    ScopedFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.path() / "history";
    std::unique_ptr<LineEditor> a = LineEditor::open(path);
    std::unique_ptr<LineEditor> b = LineEditor::open(path);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->remember("a1");
    b->remember("b1");
    a->remember("a2");
    b->remember("b 2\xFF");
    EXPECT_EQ(file_text(path), "_HiStOrY_V2_\na1\nb1\na2\nb\\0402\xF4\x8F\xBD\xBF\n");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const std::string notes = folder.path() / "notes";
    ASSERT_TRUE(write_file_atomically(notes, "not a history\n"));
    std::unique_ptr<LineEditor> c = LineEditor::open(notes);
    ASSERT_NE(c, nullptr);
    c->remember("c1");
    EXPECT_EQ(file_text(notes), "not a history\n");
}

}  // namespace
}  // namespace quorvel
