// Placeholder until the tensor type lands.
#include <stdexcept>

#include "data/data_frame.h"
#include "data/tensor_value.h"

namespace quorvel {

Value frame_tensor_value(const DataFrame&, const std::vector<std::string>&) {
    throw std::runtime_error("tensors are not available yet");
}
Value array_tensor_value(const DataArray&) {
    throw std::runtime_error("tensors are not available yet");
}

}  // namespace quorvel
