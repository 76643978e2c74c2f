// The values the tests of the tensor, ai and data members call: the three modules, and one
// small value of each kind they make (a 2×2 tensor, a 4×1 column, a frame and a dataset of
// two rows, a model, a layer, an empty tensor, a data array).
#pragma once

#include "ai/ai_dataset.h"
#include "data/data_frame.h"
#include "stdlib/module.h"
#include "stdlib/module_call.h"

namespace quorvel::testing {

inline Value tensor_module() {
    static const Value m = ModuleManager::create_tensor_module();
    return m;
}
inline Value ai_module() {
    static const Value m = ModuleManager::create_ai_module();
    return m;
}
inline Value data_module() {
    static const Value m = ModuleManager::create_data_module();
    return m;
}
inline Value matrix() {
    return call_member(tensor_module(), "create",
                       {arr({arr({num(1), num(2)}), arr({num(3), num(4)})})});
}
inline Value column() {
    return call_member(ai_module(), "ones", {arr({num(4), num(1)})});
}
inline Value frame() {
    return DataFrame({"x", "y"}, {{num(1), num(2)}, {num(3), num(4)}}).to_value();
}
inline Value dataset() {
    return Dataset::from_rows({"x", "y"}, {{num(1), num(2)}, {num(3), num(4)}}).to_value();
}
inline Value model() {
    return call_member(ai_module(), "linear", {num(1), num(1)});
}
inline Value layer() {
    return call_member(ai_module(), "Dense", {num(2), num(2)});
}
inline Value empty_tensor() {
    return call_member(tensor_module(), "zeros", {arr({num(0)})});
}
inline Value data_array() {
    return call_member(data_module(), "array", {arr({num(1), num(2)})});
}

}  // namespace quorvel::testing
