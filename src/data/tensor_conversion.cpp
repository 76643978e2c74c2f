// Frames and data arrays as float32 tensors on the CPU (the tensor checks the
// shape against its element limit before allocating), then those tensors as
// the tensor's own script objects, which register them under a new id.
#include "data/tensor_conversion.h"

#include "data/data_frame.h"
#include "tensor/tensor.h"

namespace quorvel {

Tensor DataFrame::to_tensor(const std::vector<std::string>& columns) const {
    const uint64_t k = matrix_width(columns);
    // Straight into the tensor's float32 block, without a matrix of doubles
    // between; the fill writes every element, so the block is not cleared first.
    Tensor tensor = Tensor::uninitialized(
        {static_cast<int64_t>(num_rows_), static_cast<int64_t>(k)}, DType::Float32, Device::CPU);
    if (tensor.numel() != 0) fill_matrix(columns, static_cast<float*>(tensor.host_data()));
    return tensor;
}

Tensor DataArray::to_tensor() const {
    std::vector<int64_t> dims;
    dims.reserve(shape_.size());
    for (uint64_t dim : shape_) dims.push_back(static_cast<int64_t>(dim));
    return Tensor(std::move(dims), data_, DType::Float32, Device::CPU);
}

Value frame_tensor_value(const DataFrame& frame, const std::vector<std::string>& columns) {
    return frame.to_tensor(columns).to_value();
}

Value array_tensor_value(const DataArray& array) {
    return array.to_tensor().to_value();
}

}  // namespace quorvel
