// The tensor objects of frames and data arrays: the float32 tensors of the core
// (DataFrame::to_tensor, DataArray::to_tensor) handed to the tensor's own
// script object.
#pragma once

#include <string>
#include <vector>

#include "runtime/value.h"

namespace quorvel {

class DataFrame;
class DataArray;

Value frame_tensor_value(const DataFrame& frame, const std::vector<std::string>& columns);
Value array_tensor_value(const DataArray& array);

}  // namespace quorvel
