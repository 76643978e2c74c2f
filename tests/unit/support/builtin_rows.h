// What every engine's function value of a built-in must show of its row: the counts the row
// allows, checked by the value's signature, with the engine's own count of an arity left idle.
#pragma once

#include <gtest/gtest.h>

#include "frontend/builtins.h"
#include "runtime/native_signature.h"

namespace quorvel::testing_support {

inline void expect_counts_of_row(const NativeFunctionObject& native, const BuiltinSpec& row) {
    EXPECT_EQ(native.arity, -1) << row.name;
    ASSERT_NE(native.signature, nullptr) << row.name;
    EXPECT_EQ(static_cast<int>(native.signature->required()), row.min_args()) << row.name;
    const int most = native.signature->rest ? kAnyArgumentCount
                                            : static_cast<int>(native.signature->params.size());
    EXPECT_EQ(most, row.max_args()) << row.name;
}

}  // namespace quorvel::testing_support
