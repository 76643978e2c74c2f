// Reductions, softmax, shape operations and the matrix product of tensors, in that order.
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tensor/backward_nodes.h"
#include "tensor/cpu_kernels.h"
#include "tensor/gpu_backend.h"
#include "tensor/tensor.h"

namespace quorvel {

namespace {

// A dimension the operation does not take, refused in the form of the script's arguments:
// "softmax: dim must be -1 or 1 (got 0)". Every device and every caller (tensor methods, the
// ai layers and losses) meets it in the method, before the work is split by device.
[[noreturn]] void refuse_dim(std::string_view operation, int64_t dim, std::string_view takes) {
    throw UnsupportedArgument(std::string(operation) + ": dim must be " + std::string(takes) +
                              " (got " + std::to_string(dim) + ")");
}

// Shape of a reduction over every element: all ones with keepdim, else [1].
std::vector<int64_t> total_shape(const Tensor& t, bool keepdim) {
    // With keepdim a matrix gives [1, 1], and a 0-D tensor gives an empty shape, so it stays 0-D.
    // Either way the result has exactly one element.
    return keepdim ? std::vector<int64_t>(t.ndim(), 1) : std::vector<int64_t>{1};
}

size_t extent(const Tensor& t, size_t axis) {
    return static_cast<size_t>(t.shape()[axis]);
}

// Index of the first largest of `count` elements from flat index `offset`.
size_t first_largest(const Tensor& t, size_t offset, size_t count) {
    // Elements are converted to double a block at a time, so one loop serves every element type
    // and the buffer keeps a fixed size however long the range is.
    double block[cpu_kernels::kBlock];
    size_t best_index = 0;
    // Reads an element before the loop looks at count, so callers must pass a range with at least
    // one element.
    double best = t.get_flat(offset);
    for (size_t done = 0; done < count; done += cpu_kernels::kBlock) {
        const size_t n = std::min(cpu_kernels::kBlock, count - done);
        cpu_kernels::load(t.host_data(), t.dtype(), offset + done, n, block);
        for (size_t i = 0; i < n; ++i) {
            // The strict comparison keeps the earliest of equal elements. A NaN never compares
            // greater, so one met later is passed over, while one in the first position stays the
            // best and gives index 0.
            if (block[i] > best) {
                best = block[i];
                // The index is relative to offset, not to the whole tensor, which is what the
                // row-wise argmax needs.
                best_index = done + i;
            }
        }
    }
    return best_index;
}

// Shared body of max and min: checks the arguments, then fills a one-element result of the input's
// type on the input's device. It records no gradient node; the two callers do that.
Tensor extreme(const Tensor& self, int64_t dim, bool keepdim, bool largest) {
    if (dim != -1) refuse_dim(largest ? "max" : "min", dim, "-1");
    // An empty tensor has no largest or smallest element to give.
    if (self.numel() == 0) {
        throw std::invalid_argument(largest ? "max of an empty tensor" : "min of an empty tensor");
    }
    Tensor result(total_shape(self, keepdim), self.dtype(), self.device());
    if (self.device() == Device::GPU) {
        GPUTensorBackend* gpu = GPUTensorBackend::instance();
        if (largest)
            gpu->max_val(result.data().get(), self.data().get(), self.numel(), self.dtype());
        else
            gpu->min_val(result.data().get(), self.data().get(), self.numel(), self.dtype());
        return result;
    }
    const double best = cpu_kernels::extreme(self.host_data(), self.dtype(),
                                             static_cast<size_t>(self.numel()), largest);
    result.set_flat(0, best);
    return result;
}

}  // namespace

// ---- reductions --------------------------------------------------------------------------

Tensor Tensor::sum(int64_t dim, bool keepdim) const {
    // Here -1 means all elements, not the last dimension. The branch returns, so the adjustment of
    // negative dimensions below only ever sees -2 or lower.
    if (dim == -1) {
        Tensor result(total_shape(*this, keepdim), dtype_, device_);
        if (device_ == Device::GPU) {
            GPUTensorBackend::instance()->sum(result.data_.get(), data_.get(), numel_, dtype_);
        } else {
            result.set_flat(0, cpu_kernels::sum(host_data(), dtype_, 0, numel_));
        }
        record_operation<SumBackwardNode>(result, {this}, shape_, int64_t{-1}, keepdim);
        return result;
    }
    // For a matrix -2 becomes 0, the column sums. Anything still outside 0 and 1 is refused next,
    // as is any tensor that is not two-dimensional.
    if (dim < 0) dim += static_cast<int64_t>(ndim());
    if (ndim() != 2 || (dim != 0 && dim != 1)) {
        throw UnsupportedArgument("Unsupported sum dimension reduction");
    }
    const size_t rows = extent(*this, 0);
    const size_t cols = extent(*this, 1);
    // Totals are gathered as doubles and given the tensor's own type only when the result is
    // built. This path reads through host_data() on either device.
    std::vector<double> sums;
    std::vector<int64_t> shape;
    if (dim == 0) {
        sums.resize(cols);
        cpu_kernels::column_sums(host_data(), dtype_, rows, cols, sums.data());
        shape = keepdim ? std::vector<int64_t>{1, shape_[1]} : std::vector<int64_t>{shape_[1]};
    } else {
        sums.resize(rows);
        // Row i starts at flat index i * cols, which relies on elements lying row after row
        // without gaps. In a 2 by 3 matrix row 1 covers flat indices 3 to 5.
        for (size_t i = 0; i < rows; ++i)
            sums[i] = cpu_kernels::sum(host_data(), dtype_, i * cols, cols);
        shape = keepdim ? std::vector<int64_t>{shape_[0], 1} : std::vector<int64_t>{shape_[0]};
    }
    Tensor result(shape, sums, dtype_, device_);
    record_operation<SumBackwardNode>(result, {this}, shape_, dim, keepdim);
    return result;
}

Tensor Tensor::mean(int64_t dim, bool keepdim) const {
    // The sum also validates dim: it throws for any dimension it does not take, so the shape
    // lookup below cannot go out of range.
    const Tensor sums = sum(dim, keepdim);
    double count = static_cast<double>(numel_);
    // Counts the elements behind each output: for a 2 by 3 matrix, dim 0 divides by 2, dim 1 by 3
    // and -1 by all 6.
    if (dim != -1) count = static_cast<double>(shape_[dim < 0 ? dim + ndim() : dim]);
    // The mean of no elements is NaN, as 0 / 0 is.
    const double scale = count > 0 ? 1.0 / count : std::numeric_limits<double>::quiet_NaN();
    Tensor result = sums.scalar_mul(scale);
    // The nested sum and scaling have recorded nodes of their own; the mean's replaces them.
    if (should_record({this})) {
        auto node = std::make_shared<MeanBackwardNode>(shape_, dim, keepdim, count);
        node->set_inputs({std::make_shared<Tensor>(*this)});
        result.set_grad_fn(std::move(node));
    }
    return result;
}

Tensor Tensor::max(int64_t dim, bool keepdim) const {
    Tensor result = extreme(*this, dim, keepdim, true);
    // extreme has refused every dim but -1, so the result holds one element whatever keepdim is,
    // and item() can read it. The node gets the input together with that value.
    record_operation<MaxBackwardNode>(result, {this}, *this, result.item());
    return result;
}

Tensor Tensor::min(int64_t dim, bool keepdim) const {
    Tensor result = extreme(*this, dim, keepdim, false);
    record_operation<MinBackwardNode>(result, {this}, *this, result.item());
    return result;
}

// Gives positions, not values, as Int64, and records no gradient node. For the rows [1, 5, 2] and
// [7, 0, 7], dim -1 gives the flat index 3 and dim 1 gives [1, 0].
Tensor Tensor::argmax(int64_t dim) const {
    if (dim == -1) {
        if (numel_ == 0) throw std::invalid_argument("argmax of an empty tensor");
        const double index =
            numel_ < 2 ? 0.0 : static_cast<double>(first_largest(*this, 0, numel_));
        return Tensor({1}, {index}, DType::Int64, device_);
    }
    if (dim != 1 || ndim() != 2) refuse_dim("argmax", dim, "-1, or 1 of a matrix");
    const size_t rows = extent(*this, 0);
    const size_t cols = extent(*this, 1);
    // A row without columns has no largest element to point at. A matrix with no rows asks for
    // none, so it passes and yields an empty result.
    if (cols == 0 && rows > 0) throw std::invalid_argument("argmax of an empty tensor");
    std::vector<double> best(rows, 0.0);
    if (cols > 0) {
        for (size_t i = 0; i < rows; ++i)
            best[i] = static_cast<double>(first_largest(*this, i * cols, cols));
    }
    return Tensor({shape_[0]}, best, DType::Int64, device_);
}

Tensor Tensor::softmax(int64_t dim) const {
    // Both name the last dimension: a matrix's rows, a vector as a whole.
    if (dim != -1 && dim != 1) refuse_dim("softmax", dim, "-1 or 1");
    if (ndim() > 2) {
        throw std::invalid_argument("softmax supports one- and two-dimensional tensors");
    }
    // Every element is written below.
    Tensor result = uninitialized(shape_, dtype_, device_);
    if (ndim() == 2) {
        // Rows are normalised independently of each other. Both devices take this path, reading
        // and writing through host_data().
        cpu_kernels::softmax_rows(host_data(), dtype_, extent(*this, 0), extent(*this, 1),
                                  result.host_data(), dtype_);
    } else {
        // A vector, or the one element of a 0-D tensor, is a single row.
        cpu_kernels::softmax_rows(host_data(), dtype_, 1, static_cast<size_t>(numel_),
                                  result.host_data(), dtype_);
    }
    // The node is handed the output rather than the input, since the derivative of softmax can be
    // written in terms of its outputs alone.
    record_operation<SoftmaxBackwardNode>(result, {this}, result, dim);
    return result;
}

// ---- shape operations --------------------------------------------------------------------

Tensor Tensor::reshape_view(const std::vector<int64_t>& shape) const {
    std::vector<int64_t> sizes = shape;
    // An index one past the end stands for "no unknown size seen yet".
    size_t unknown = sizes.size();
    int64_t known = 1;
    bool overflow = false;
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] == -1) {
            if (unknown != sizes.size()) {
                throw std::invalid_argument("Can only specify one unknown dimension (-1)");
            }
            unknown = i;
            continue;
        }
        if (sizes[i] < 0) throw std::invalid_argument("Negative dimension size in Tensor");
        // Once a product has overflowed, the short circuit stops further multiplication and the
        // flag stays set, so a wrapped product can never pass for the right element count.
        overflow = overflow || __builtin_mul_overflow(known, sizes[i], &known);
    }
    const int64_t count = static_cast<int64_t>(numel_);
    if (!overflow && unknown != sizes.size()) {
        // With 12 elements, [3, -1] gives 12 / 3 = 4 and a product of 12. [5, -1] gives 2 by
        // integer division and a product of 10, which the check below refuses. A known product of
        // 0 would divide by zero, so the unknown size becomes 0, which fits only an empty tensor.
        sizes[unknown] = known == 0 ? 0 : count / known;
        known *= sizes[unknown];
    }
    if (overflow || known != count) {
        throw std::invalid_argument("Total size of new array must be unchanged in reshape");
    }
    Tensor view;
    view.shape_ = std::move(sizes);
    // Strides are derived from the shape, so the new sizes must be in place first.
    view.compute_strides();
    view.numel_ = numel_;
    view.dtype_ = dtype_;
    view.device_ = device_;
    view.data_ = data_;
    return view;
}

// The recorded form of reshape_view: the node keeps the old shape, which the gradient needs to
// return to the input's form.
Tensor Tensor::reshape(const std::vector<int64_t>& shape) const {
    Tensor result = reshape_view(shape);
    record_operation<ReshapeBackwardNode>(result, {this}, shape_);
    return result;
}

Tensor Tensor::flatten() const {
    return reshape({static_cast<int64_t>(numel_)});
}

Tensor Tensor::T() const {
    if (ndim() != 2) throw std::invalid_argument("T() requires a 2D tensor");
    const size_t rows = extent(*this, 0);
    const size_t cols = extent(*this, 1);
    if (device_ == Device::GPU) {
        Tensor result({shape_[1], shape_[0]}, dtype_, device_);
        GPUTensorBackend::instance()->transpose(result.data_.get(), data_.get(), shape_[0],
                                                shape_[1], dtype_);
        record_operation<TransposeBackwardNode>(result, {this});
        return result;
    }
    // The kernel writes every element of the result, so it need not be cleared first.
    Tensor result = uninitialized({shape_[1], shape_[0]}, dtype_, device_);
    cpu_kernels::transpose(host_data(), dtype_, rows, cols, result.host_data());
    record_operation<TransposeBackwardNode>(result, {this});
    return result;
}

Tensor Tensor::transpose(int64_t, int64_t) const {
    if (ndim() != 2) throw std::invalid_argument("transpose currently supports 2D tensors");
    // T() records the gradient node, so none is added here.
    return T();
}

// ---- matrix product ----------------------------------------------------------------------

Tensor Tensor::matmul_2d(const Tensor& other) const {
    const int64_t m = shape_[0], k = shape_[1], k2 = other.shape_[0], n = other.shape_[1];
    if (k != k2) {
        throw std::invalid_argument("Matrix multiplication dimension mismatch: [" +
                                    std::to_string(m) + ", " + std::to_string(k) + "] @ [" +
                                    std::to_string(k2) + ", " + std::to_string(n) + "]");
    }
    // The kernel reads both operands as this one's element type: a pair of two types is
    // multiplied by the CPU's product, each read as its own type, through the mapped memory.
    if (device_ == Device::GPU && other.device_ == Device::GPU && dtype_ == other.dtype_) {
        Tensor result({m, n}, dtype_, device_);
        GPUTensorBackend::instance()->matmul(result.data_.get(), data_.get(), other.data_.get(), m,
                                             k, n, dtype_);
        return result;
    }
    // The product writes every element.
    Tensor result = uninitialized({m, n}, dtype_, device_);
    const size_t rows = static_cast<size_t>(m), inner = static_cast<size_t>(k),
                 cols = static_cast<size_t>(n);
    // The last two numbers of each operand are the steps between rows and between columns: element
    // (i, j) of the left matrix lies at i * inner + j. The result takes this tensor's type,
    // whatever the other's is.
    cpu_kernels::gemm(rows, inner, cols, {host_data(), dtype_, inner, 1},
                      {other.host_data(), other.dtype_, cols, 1}, result.host_data(), dtype_);
    return result;
}

Tensor Tensor::matmul(const Tensor& other) const {
    Tensor result;
    if (ndim() == 2 && other.ndim() == 2) {
        result = matmul_2d(other);
    } else if (ndim() == 2 && other.ndim() == 1) {
        // The vector becomes a one-column matrix and the extra dimension is dropped afterwards:
        // [2, 3] by [3] runs as [2, 3] by [3, 1], giving [2, 1] and then [2].
        result = matmul_2d(other.reshape_view({other.shape_[0], 1})).reshape_view({shape_[0]});
    } else if (ndim() == 1 && other.ndim() == 2) {
        // Here the vector becomes a single row: [2] by [2, 3] runs as [1, 2] by [2, 3], giving [1,
        // 3] and then [3].
        result = reshape_view({1, shape_[0]}).matmul_2d(other).reshape_view({other.shape_[1]});
    } else {
        throw std::invalid_argument("matmul supports 1D and 2D tensors");
    }
    // Recorded once, on the operands as the caller passed them. The views above leave no nodes of
    // their own, so the gradient step sees the original shapes, vectors included.
    record_operation<MatMulBackwardNode>(result, {this, &other}, *this, other);
    return result;
}

}  // namespace quorvel
