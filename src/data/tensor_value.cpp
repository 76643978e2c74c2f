// The tensor objects of frames and data arrays. The tensor's own script
// object is not built yet: the conversion runs (so its limits are checked)
// and the member then reports that tensor objects are missing.
#include "data/tensor_value.h"

#include <stdexcept>

#include "data/data_frame.h"
#include "tensor/tensor.h"

namespace quorvel {

namespace {

Value tensor_object(const Tensor&) { throw std::runtime_error("tensor objects are not available yet"); }

}  // namespace

Value frame_tensor_value(const DataFrame& frame, const std::vector<std::string>& columns) {
    return tensor_object(frame.to_tensor(columns));
}

Value array_tensor_value(const DataArray& array) { return tensor_object(array.to_tensor()); }

}  // namespace quorvel
