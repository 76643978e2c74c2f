// Where the shell keeps its history: the variable names a file or none; otherwise the file in
// the user's home, and none without a home.
#include "driver/line_editor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace quorvel
