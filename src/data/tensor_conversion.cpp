// Frames and data arrays as float32 tensors on the CPU; the tensor checks the
// shape against its element limit before allocating.
#include "data/data_frame.h"
#include "tensor/tensor.h"

namespace quorvel {

Tensor DataFrame::to_tensor(const std::vector<std::string>& columns) const {
    const uint64_t k = matrix_width(columns);
    // Straight into the tensor's zeroed float32 block, without a matrix of doubles between.
    Tensor tensor({static_cast<int64_t>(num_rows_), static_cast<int64_t>(k)}, DType::Float32,
                  Device::CPU);
    if (tensor.numel() != 0) fill_matrix(columns, static_cast<float*>(tensor.host_data()));
    return tensor;
}

Tensor DataArray::to_tensor() const {
    std::vector<int64_t> dims;
    dims.reserve(shape_.size());
    for (uint64_t dim : shape_) dims.push_back(static_cast<int64_t>(dim));
    return Tensor(std::move(dims), data_, DType::Float32, Device::CPU);
}

}  // namespace quorvel
