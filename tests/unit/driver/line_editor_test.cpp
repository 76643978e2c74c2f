// Where the shell keeps its history: the variable names a file or none; otherwise the file in
// the user's home, and none without a home. Then the editor on a terminal of its own: a Ctrl-C
// that came before a read began.
#include "driver/line_editor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace quorvel
