// Model file paths holding a NUL byte: the handle's save, the model object's save and ai.load
// refuse them naming the member, and the file that the text before the NUL names is untouched.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ai/ai_module.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

using namespace std::string_literals;

// The message of the RuntimeError the member throws, or "" when it returns.
std::string error_of(const Value& object, const std::string& member, const std::string& path) {
    try {
        object.object_value()->at(member).native_function_value()->call({Value::make_string(path)},
                                                                        SourceSpan{});
    } catch (const RuntimeError& e) {
        return e.message;
    }
    return "";
}

TEST(ModelPaths, NulBytesAreRefused) {
    testing::ScratchDir scratch;
    scratch.write("model", "kept text");
    const std::string cut = (scratch.path() / "model").string() + "\0.qvm"s;
    const Value ai = create_ai_subsystem_module();
    const Value handle = ai.object_value()->at("linear").native_function_value()->call(
        {Value::make_int(2), Value::make_int(1)}, SourceSpan{});
    const Value object = std::make_shared<Sequential>()->to_value();
    EXPECT_EQ(error_of(handle, "save", cut), "save: path holds a NUL byte");
    EXPECT_EQ(error_of(object, "save", cut), "save: path holds a NUL byte");
    EXPECT_EQ(error_of(ai, "load", cut), "ai.load: path holds a NUL byte");
    EXPECT_EQ(testing::read_text(scratch.path() / "model"), "kept text");
}

}  // namespace
}  // namespace quorvel
