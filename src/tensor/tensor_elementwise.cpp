// Element-wise tensor operations: the broadcasting engine of the two-operand operations, then
// the operations with a constant, then the element maps.
#include <stdexcept>

#include "tensor/backward_nodes.h"
#include "tensor/cpu_kernels.h"
#include "tensor/gpu_backend.h"
#include "tensor/tensor.h"

namespace quorvel {

namespace {

using cpu_kernels::BinaryOp;
using cpu_kernels::Operand;
using cpu_kernels::UnaryOp;
using BinaryGpuOp = void (GPUTensorBackend::*)(void*, const void*, const void*, size_t, DType);
using UnaryGpuOp = void (GPUTensorBackend::*)(void*, const void*, size_t, DType);
using ConstantGpuOp = void (GPUTensorBackend::*)(void*, const void*, double, size_t, DType);

// Describes one run of a tensor's elements for the CPU kernels. The offset counts elements, not
// bytes. With repeat set, the one element at the offset serves every position of the run, which is
// how a single value or a column entry is spread over a row. The operand holds a pointer into the
// tensor's memory, so the tensor must outlive it.
Operand run_of(const Tensor& t, size_t offset, bool repeat) {
    return Operand{t.host_data(), t.dtype(), offset, repeat};
}

bool is_matrix(const Tensor& t) {
    return t.ndim() == 2;
}
bool is_vector(const Tensor& t) {
    return t.ndim() == 1;
}

// The result of a broadcast case: which operand lends its shape, type and device, and how each
// row of that shape reads the two operands.
enum class Broadcast { Equal, LeftOne, RightOne, RowVector, RightColumn, LeftColumn, LeftRow };

// The order of the tests matters. Equal shapes come first, then the one-element cases, so the
// matrix cases see only what those leave over. A {1} with a {2, 3} is LeftOne, a {3, 4} with a {4}
// is RowVector and a {3, 4} with a {3, 1} is RightColumn. A {3, 4} with a {1, 4} fits no case,
// because a single row stretches only as a vector. On false, `how` is left unset and must not be
// read.
bool choose_broadcast(const Tensor& a, const Tensor& b, Broadcast& how) {
    if (a.shape() == b.shape())
        how = Broadcast::Equal;
    else if (a.numel() == 1)
        how = Broadcast::LeftOne;
    else if (b.numel() == 1)
        how = Broadcast::RightOne;
    else if (is_matrix(a) && is_vector(b) && b.shape()[0] == a.shape()[1])
        how = Broadcast::RowVector;
    else if (is_matrix(a) && is_matrix(b) && b.shape()[0] == a.shape()[0] && b.shape()[1] == 1)
        how = Broadcast::RightColumn;
    else if (is_matrix(a) && is_matrix(b) && a.shape()[0] == b.shape()[0] && a.shape()[1] == 1)
        how = Broadcast::LeftColumn;
    else if (is_vector(a) && is_matrix(b) && a.shape()[0] == b.shape()[1])
        how = Broadcast::LeftRow;
    else
        return false;
    return true;
}

}  // namespace

// The shared engine of add, sub, mul and div.
Tensor binary_broadcast_op(const Tensor& a, const Tensor& b, BinaryOp op, BinaryGpuOp gpu_op);

// Two GPU tensors of one shape and type go to the GPU kernel; every other pair is first matched to
// a broadcast case and then computed on the host, in one run or row by row. Both `op` and `gpu_op`
// must stand for the same arithmetic, since the operands alone decide which of them runs.
Tensor binary_broadcast_op(const Tensor& a, const Tensor& b, BinaryOp op, BinaryGpuOp gpu_op) {
    // The kernels read both operands as the left one's element type: operands of two types
    // take the CPU cases below, each read as its own type, through the mapped memory.
    if (a.device() == Device::GPU && b.device() == Device::GPU && a.shape() == b.shape() &&
        a.dtype() == b.dtype()) {
        Tensor result(a.shape(), a.dtype(), Device::GPU);
        (GPUTensorBackend::instance()->*gpu_op)(result.data().get(), a.data().get(), b.data().get(),
                                                a.numel(), a.dtype());
        return result;
    }
    Broadcast how;
    if (!choose_broadcast(a, b, how)) {
        // The script members run inside guard_library, which turns this into a RuntimeError with
        // the call's span.
        throw std::invalid_argument("Tensor shape mismatch in binary operation");
    }
    // In these three cases the left operand is the one being stretched, so the right one lends the
    // result's shape, type and device. A one-element left tensor therefore has no say in the
    // result's type, whatever its own type is.
    const bool right_shape =
        how == Broadcast::LeftOne || how == Broadcast::LeftColumn || how == Broadcast::LeftRow;
    const Tensor& like = right_shape ? b : a;
    // The memory may start without values because each path below writes the full result: either
    // `count` elements at once or `cols` elements for each of the rows.
    Tensor result = Tensor::uninitialized(like.shape(), like.dtype(), like.device());
    void* out = result.host_data();
    const size_t count = static_cast<size_t>(result.numel());
    switch (how) {
        case Broadcast::Equal:
            // Equal shapes still come here when the operands differ in type or device, or both
            // live on the CPU.
            cpu_kernels::binary(op, run_of(a, 0, false), run_of(b, 0, false), out, result.dtype(),
                                0, count);
            return result;
        case Broadcast::LeftOne:
            cpu_kernels::binary(op, run_of(a, 0, true), run_of(b, 0, false), out, result.dtype(), 0,
                                count);
            return result;
        case Broadcast::RightOne:
            cpu_kernels::binary(op, run_of(a, 0, false), run_of(b, 0, true), out, result.dtype(), 0,
                                count);
            return result;
        default:
            break;
    }
    // Only the four row and column cases get this far, and in each the operand that lends the
    // shape is a matrix, so both sizes exist.
    const size_t rows = static_cast<size_t>(result.shape()[0]);
    const size_t cols = static_cast<size_t>(result.shape()[1]);
    for (size_t i = 0; i < rows; ++i) {
        // The flat position of the row's first element, in the result and in the operand of full
        // shape: with 3 columns, row 1 starts at 3.
        const size_t row = i * cols;
        Operand left = run_of(a, row, false);
        Operand right = run_of(b, row, false);
        // Both operands start as full matrices and the stretched one is replaced here. A vector is
        // read from 0 again for each row, a column gives its element i to the whole row. For {2,
        // 3} with {2, 1}, row 1 pairs elements 3 to 5 of the left with element 1 of the right,
        // three times.
        if (how == Broadcast::RowVector) right = run_of(b, 0, false);
        if (how == Broadcast::RightColumn) right = run_of(b, i, true);
        if (how == Broadcast::LeftColumn) left = run_of(a, i, true);
        if (how == Broadcast::LeftRow) left = run_of(a, 0, false);
        cpu_kernels::binary(op, left, right, out, result.dtype(), row, cols);
    }
    return result;
}

Tensor Tensor::add(const Tensor& other) const {
    Tensor result = binary_broadcast_op(*this, other, BinaryOp::Add, &GPUTensorBackend::add);
    record_operation<AddBackwardNode>(result, {this, &other}, *this, other);
    return result;
}

Tensor Tensor::sub(const Tensor& other) const {
    Tensor result = binary_broadcast_op(*this, other, BinaryOp::Sub, &GPUTensorBackend::sub);
    record_operation<SubBackwardNode>(result, {this, &other}, *this, other);
    return result;
}

// The slope for either factor is the other factor, so the node is given both operands.
Tensor Tensor::mul(const Tensor& other) const {
    Tensor result = binary_broadcast_op(*this, other, BinaryOp::Mul, &GPUTensorBackend::mul);
    record_operation<MulBackwardNode>(result, {this, &other}, *this, other);
    return result;
}

// The node needs both operands: the slope for the divisor b is -a / (b * b).
Tensor Tensor::div(const Tensor& other) const {
    Tensor result = binary_broadcast_op(*this, other, BinaryOp::Div, &GPUTensorBackend::div);
    record_operation<DivBackwardNode>(result, {this, &other}, *this, other);
    return result;
}

// ---- constants and element maps -----------------------------------------------------------

namespace {

// An element map of `self` on the CPU, through the mapped memory for a GPU tensor.
Tensor map_on_cpu(const Tensor& self, UnaryOp op, double p, double q) {
    // What p and q mean depends on the operation: pow passes its exponent as p, clamp its bounds
    // as p and q, and maps without constants pass zeros. The result keeps the tensor's device
    // although the host computes it.
    Tensor result = Tensor::uninitialized(self.shape(), self.dtype(), self.device());
    cpu_kernels::unary(op, p, q, self.host_data(), self.dtype(), result.host_data(), result.dtype(),
                       static_cast<size_t>(self.numel()));
    return result;
}

// An element map that a GPU tensor computes with a kernel of its own.
Tensor map(const Tensor& self, UnaryOp op, UnaryGpuOp gpu_op) {
    // The device alone picks the path, so an operation passed here must come with a GPU kernel
    // that computes the same function.
    if (self.device() == Device::GPU) {
        Tensor result(self.shape(), self.dtype(), Device::GPU);
        (GPUTensorBackend::instance()->*gpu_op)(result.data().get(), self.data().get(),
                                                self.numel(), self.dtype());
        return result;
    }
    return map_on_cpu(self, op, 0.0, 0.0);
}

// The same for a map with one constant (the scalar, or the logarithm's floor), which the
// kernel is given too.
Tensor map_with(const Tensor& self, UnaryOp op, double c, ConstantGpuOp gpu_op) {
    if (self.device() == Device::GPU) {
        Tensor result(self.shape(), self.dtype(), Device::GPU);
        (GPUTensorBackend::instance()->*gpu_op)(result.data().get(), self.data().get(), c,
                                                self.numel(), self.dtype());
        return result;
    }
    // The constant travels as p; q is unused by these maps.
    return map_on_cpu(self, op, c, 0.0);
}

}  // namespace

// The slope is 1 whatever c is, so the node is not given the constant. The script's sub with a
// number arrives here with the sign turned.
Tensor Tensor::scalar_add(double c) const {
    Tensor result = map_with(*this, UnaryOp::ScalarAdd, c, &GPUTensorBackend::scalar_add);
    record_operation<ScalarAddBackwardNode>(result, {this});
    return result;
}

// The slope is c itself, so the node keeps it. The script's div by a number arrives here as the
// reciprocal: dividing by 4 multiplies by 0.25.
Tensor Tensor::scalar_mul(double c) const {
    Tensor result = map_with(*this, UnaryOp::ScalarMul, c, &GPUTensorBackend::scalar_mul);
    record_operation<ScalarMulBackwardNode>(result, {this}, c);
    return result;
}

// Needs no record of its own: scalar_mul records the node with the constant -1.
Tensor Tensor::neg() const {
    return scalar_mul(-1.0);
}

// Computed on the host even for a GPU tensor. The slope is p * x^(p - 1), hence the input and the
// exponent for the node.
Tensor Tensor::pow(double p) const {
    Tensor result = map_on_cpu(*this, UnaryOp::Pow, p, 0.0);
    record_operation<PowBackwardNode>(result, {this}, *this, p);
    return result;
}

// The exponential is its own slope, so the node takes the result instead of the input.
Tensor Tensor::exp() const {
    Tensor result = map(*this, UnaryOp::Exp, &GPUTensorBackend::exp_act);
    record_operation<ExpBackwardNode>(result, {this}, result);
    return result;
}

// The node gets the same eps as the forward step, so that both apply one floor.
Tensor Tensor::log(double eps) const {
    Tensor result = map_with(*this, UnaryOp::Log, eps, &GPUTensorBackend::log_act);
    record_operation<LogBackwardNode>(result, {this}, *this, eps);
    return result;
}

Tensor Tensor::relu() const {
    Tensor result = map(*this, UnaryOp::Relu, &GPUTensorBackend::relu);
    record_operation<ReLUBackwardNode>(result, {this}, *this);
    return result;
}

// The slope s * (1 - s) follows from the result alone: an output of 0.5 has slope 0.25.
Tensor Tensor::sigmoid() const {
    Tensor result = map(*this, UnaryOp::Sigmoid, &GPUTensorBackend::sigmoid);
    record_operation<SigmoidBackwardNode>(result, {this}, result);
    return result;
}

// The slope 1 - t * t also comes from the result: an output of 0.5 has slope 0.75.
Tensor Tensor::tanh() const {
    Tensor result = map(*this, UnaryOp::Tanh, &GPUTensorBackend::tanh_act);
    record_operation<TanhBackwardNode>(result, {this}, result);
    return result;
}

// The result has lost the sign that decides the slope, so the node is given the input.
Tensor Tensor::abs() const {
    Tensor result = map(*this, UnaryOp::Abs, &GPUTensorBackend::abs_act);
    record_operation<AbsBackwardNode>(result, {this}, *this);
    return result;
}

// The node needs the input as well as the bounds: with bounds 0 and 1, inputs 1 and 3 both give 1,
// and only the input tells which one was cut.
Tensor Tensor::clamp(double low, double high) const {
    Tensor result = map_on_cpu(*this, UnaryOp::Clamp, low, high);
    record_operation<ClampBackwardNode>(result, {this}, *this, low, high);
    return result;
}

}  // namespace quorvel
