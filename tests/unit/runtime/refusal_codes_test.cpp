// The codes the tree-walker records: a call its callee refuses (its argument count or one
// argument) has the refused call's code wherever the refusal is made, and a failure of the
// library that is no refusal keeps the general code.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/source_file.h"
#include "runtime/interpreter.h"

namespace quorvel {
namespace {

TEST(RefusalCodes, ARefusedCallHasItsCodeAndEveryOtherFailureTheGeneralOne) {
    const struct {
        const char* program;
        const char* code;
        const char* message;
    } cases[] = {
        {"join([\"a\"], \",\", 3)", "QV1004", "join takes 1 to 2 arguments (got 3)"},
        {"push([1])", "QV1004", "push takes 2 arguments (got 1): value is missing"},
        {"[1, 2].slice(1, 2.0)", "QV1004", "Array.slice: end must be an Int (got 2.0)"},
        {"import data\ndata.arange(0, 1, 0)", "QV1004",
         "data.arange: step must not be zero or NaN (got 0.0)"},
        {"import tensor\ntensor.zeros([2, 2]).reshape([3])", "QV1004",
         "reshape: shape must keep the tensor's 4 elements (got [3])"},
        {"int(1e300)", "QV1004", "int: value must be at most 9223372036854775807 (got 1e+300)"},
        // An argument a core does not take: a dimension, on a tensor or in a layer that runs it,
        // and a data array's bound or element.
        {"import tensor\ntensor.zeros([2, 2]).softmax(0)", "QV1004",
         "softmax: dim must be -1 or 1 (got 0)"},
        {"import tensor\ntensor.zeros(3).argmax(1)", "QV1004",
         "argmax: dim must be -1, or 1 of a matrix (got 1)"},
        {"import tensor\ntensor.zeros(3).mean(2)", "QV1004", "Unsupported sum dimension reduction"},
        {"import ai\nai.Sequential([ai.Softmax(0)]).forward(ai.ones([1, 2]))", "QV1004",
         "softmax: dim must be -1 or 1 (got 0)"},
        {"import data\nimport math\ndata.arange(0, math.inf)", "QV1004",
         "data.arange: stop must be finite"},
        {"import data\ndata.array([\"x\"])", "QV1004",
         "data.array: element 0 is a String: a data array holds numbers (nil as NaN)"},
        // A required argument left out, in the count refusal of the member's row.
        {"import tensor\ntensor.zeros()", "QV1004",
         "tensor.zeros takes 1 to 2 arguments (got 0): shape is missing"},
        {"import ai\nai.tensor()", "QV1004",
         "ai.tensor takes 1 to 2 arguments (got 0): shape is missing"},
        {"import data\ndata.arange()", "QV1004",
         "data.arange takes 1 to 3 arguments (got 0): stop is missing"},
        // An alias refuses under its own name, by its rows and by its target's body alike.
        {"import tensor\ntensor.tensor(2.5)", "QV1004",
         "tensor.tensor: shape must be a whole number (got 2.5)"},
        {"import tensor\ntensor.random()", "QV1004",
         "tensor.random takes 1 to 4 arguments (got 0): shape is missing"},
        {"import ai\nai.dropout(2.0)", "QV1004",
         "dropout: rate must be at least 0 and below 1 (got 2.0)"},
        {"import fs\nfs.read_file(5)", "QV1004", "fs.read_file: path must be a String (got 5)"},
        {"import path\npath.extension(5)", "QV1004",
         "path.extension: path must be a String (got 5)"},
        {"import data\ndata.dataframe([true], [])", "QV1004",
         "data.dataframe: names[0] must be a column name (got Bool true)"},
        // A text bound for the operating system, and a source of no kind tensor.from reads.
        {"import fs\nfs.read_text(\"a\\0b\")", "QV1004", "fs.read_text: path holds a NUL byte"},
        {"import tensor\ntensor.from({})", "QV1004",
         "tensor.from expects array or tabular dataset"},
        {"import tensor\ntensor.zeros([2, 2, 2]).softmax()", "QV100",
         "softmax supports one- and two-dimensional tensors"},
        {"import tensor\ntensor.zeros([0]).max()", "QV100", "max of an empty tensor"},
        {"import tensor\ntensor.zeros([2, 3]).add(tensor.zeros([3, 2]))", "QV100",
         "Tensor shape mismatch in binary operation"},
        {"import data\ndata.arange(0, 1e9)", "QV100",
         "data array size exceeds maximum allowed elements (100,000,000)"},
    };
    for (const auto& c : cases) {
        SourceManager sources;
        DiagnosticEngine diagnostics(sources, false);
        sources.add_file("<refusal>", c.program);
        auto program =
            Parser(Lexer(c.program, "<refusal>", diagnostics, false).tokenize(), diagnostics)
                .parse_program();
        ASSERT_EQ(diagnostics.error_count, 0u) << c.program;
        Interpreter interpreter(diagnostics);
        EXPECT_FALSE(interpreter.execute(*program)) << c.program;
        ASSERT_EQ(diagnostics.diagnostics.size(), 1u) << c.program;
        EXPECT_EQ(diagnostics.diagnostics[0].code, c.code) << c.program;
        EXPECT_EQ(diagnostics.diagnostics[0].message, c.message) << c.program;
    }
}

}  // namespace
}  // namespace quorvel
