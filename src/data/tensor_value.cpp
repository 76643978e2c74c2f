// The tensor objects of frames and data arrays: the core conversion handed to
// the tensor's own script object, which registers it under a new id.
#include "data/tensor_value.h"

#include "data/data_frame.h"
#include "tensor/tensor.h"

namespace quorvel {

Value frame_tensor_value(const DataFrame& frame, const std::vector<std::string>& columns) {
    return frame.to_tensor(columns).to_value();
}

Value array_tensor_value(const DataArray& array) {
    return array.to_tensor().to_value();
}

}  // namespace quorvel
