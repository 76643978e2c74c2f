// The n-dimensional tensor: shape with row-major strides, element type, device, shared
// storage and shared autograd record. Declared in the order construction and lifetime,
// element access, factories, copies and devices, element-wise operations, reductions and
// shape operations, the matrix product, then the private helpers.
// Copies are shallow: they share storage and autograd record. Every element is read and
// written as a double and converted at the storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "tensor/storage.h"
#include "tensor/unsupported_argument.h"

namespace quorvel {

struct AutogradMeta;
class AutogradNode;
class Value;

class Tensor {
  public:
    // Largest element count of one tensor; tested by division before anything is allocated.
    static constexpr uint64_t kMaxElements = 100'000'000;

    // Throws the std::runtime_error of the constructors for Device::GPU without a GPU: the
    // script modules ask it of a device argument before they read the shape.
    static void require_usable(Device device);

    // Shape [0], no storage.
    Tensor();
    // A tensor of zeros. Throws std::runtime_error for a GPU without a GPU and
    // std::invalid_argument for a negative size or more than kMaxElements elements.
    explicit Tensor(std::vector<int64_t> shape, DType dtype = DType::Float32,
                    Device device = Device::CPU);
    // The same checks; the first min(numel, values.size()) elements from `values`, the rest 0.
    Tensor(std::vector<int64_t> shape, const std::vector<double>& values,
           DType dtype = DType::Float32, Device device = Device::CPU);
    Tensor(const Tensor&) = default;
    Tensor(Tensor&&) noexcept = default;
    Tensor& operator=(const Tensor&) = default;
    Tensor& operator=(Tensor&&) noexcept = default;
    ~Tensor() = default;

    const std::vector<int64_t>& shape() const { return shape_; }
    const std::vector<int64_t>& strides() const { return strides_; }
    size_t ndim() const { return shape_.size(); }
    uint64_t numel() const { return numel_; }
    DType dtype() const { return dtype_; }
    Device device() const { return device_; }
    // The storage: a host block, or the GPUBuffer record on Device::GPU; null when empty.
    const std::shared_ptr<void>& data() const { return data_; }
    // The address of the elements in host memory (a GPU buffer's mapping); null when none.
    void* host_data() const;

    // Element access; out of range reads 0.0 and drops the write.
    double get_flat(size_t index) const;
    void set_flat(size_t index, double value);
    // Sum of strides[i] * indices[i]; -1 (out of range) when the sum overflows.
    int64_t compute_offset(const std::vector<int64_t>& indices) const;
    double get(const std::vector<int64_t>& indices) const;
    void set(const std::vector<int64_t>& indices, double value);
    std::vector<double> to_vector() const;
    double item() const;
    void compute_strides();

    // The autograd record, null until something needs it.
    const std::shared_ptr<AutogradMeta>& autograd_meta() const { return autograd_meta_; }
    void ensure_autograd_meta() const;
    // Flags and gradient of the record; a tensor without one does not require a gradient,
    // is a leaf and has no gradient.
    bool requires_grad() const;
    bool is_leaf() const;
    std::shared_ptr<Tensor> grad() const;
    std::shared_ptr<AutogradNode> grad_fn() const;
    // Sets the requires-grad flag, making the record when there is none; the leaf flag stays.
    void set_requires_grad(bool flag);
    void set_grad_fn(std::shared_ptr<AutogradNode> node);
    // The backward pass from this tensor; a `grad_output` without elements seeds ones.
    void backward(const Tensor& grad_output = Tensor()) const;
    // Drops the gradient (it becomes null, not zeros).
    void zero_grad();
    // A deep copy outside the graph: requires no gradient, a leaf.
    Tensor detach() const;

    // The script object of this tensor (defined by the bindings, tensor_object.cpp): registers a
    // shared copy under a new id.
    Value to_value() const&;
    // The same for a result about to go: its shape and storage move into the object.
    Value to_value() &&;

    static Tensor zeros(const std::vector<int64_t>& shape, DType dtype = DType::Float32,
                        Device device = Device::CPU);
    static Tensor ones(const std::vector<int64_t>& shape, DType dtype = DType::Float32,
                       Device device = Device::CPU);
    static Tensor full(const std::vector<int64_t>& shape, double value,
                       DType dtype = DType::Float32, Device device = Device::CPU);
    static Tensor randn(const std::vector<int64_t>& shape, double mean = 0.0, double stddev = 1.0,
                        Device device = Device::CPU);
    static Tensor uniform(const std::vector<int64_t>& shape, double low = 0.0, double high = 1.0,
                          Device device = Device::CPU);
    static Tensor from_vector(const std::vector<double>& values, const std::vector<int64_t>& shape,
                              DType dtype = DType::Float32, Device device = Device::CPU);
    // Checked like the constructor but with the host elements left unwritten: for results
    // whose every element the caller writes.
    static Tensor uninitialized(const std::vector<int64_t>& shape, DType dtype, Device device);

    Tensor clone() const;
    Tensor to(Device device) const;
    std::string to_string() const;

    // Element-wise operations; the two-operand ones broadcast in the limited cases of
    // binary_broadcast_op and throw std::invalid_argument otherwise.
    Tensor add(const Tensor& other) const;
    Tensor sub(const Tensor& other) const;
    Tensor mul(const Tensor& other) const;
    Tensor div(const Tensor& other) const;
    Tensor scalar_add(double c) const;
    Tensor scalar_mul(double c) const;
    Tensor neg() const;
    Tensor pow(double p) const;
    Tensor exp() const;
    Tensor log(double eps = 1e-12) const;
    Tensor relu() const;
    Tensor sigmoid() const;
    Tensor tanh() const;
    Tensor abs() const;
    Tensor clamp(double low, double high) const;

    // Reductions: dim -1 means every element; otherwise an axis of a two-dimensional tensor.
    Tensor sum(int64_t dim = -1, bool keepdim = false) const;
    Tensor mean(int64_t dim = -1, bool keepdim = false) const;
    Tensor max(int64_t dim = -1, bool keepdim = false) const;
    Tensor min(int64_t dim = -1, bool keepdim = false) const;
    Tensor argmax(int64_t dim = -1) const;
    Tensor softmax(int64_t dim = -1) const;
    // Same elements under a new shape, sharing storage; at most one size may be -1.
    Tensor reshape(const std::vector<int64_t>& shape) const;
    Tensor flatten() const;
    Tensor T() const;
    Tensor transpose(int64_t dim0, int64_t dim1) const;
    // [m, k]·[k, n], [m, k]·[k] and [k]·[k, n].
    Tensor matmul(const Tensor& other) const;

  private:
    struct Uninitialized {};
    Tensor(std::vector<int64_t> shape, DType dtype, Device device, Uninitialized);
    // Resolves Auto, refuses an absent GPU, checks the sizes and sets numel and strides.
    void check_and_lay_out();
    void allocate_storage(bool zero_fill);
    Tensor matmul_2d(const Tensor& other) const;
    // Reshape that records nothing.
    Tensor reshape_view(const std::vector<int64_t>& shape) const;

    std::vector<int64_t> shape_;
    std::vector<int64_t> strides_;
    uint64_t numel_ = 0;
    DType dtype_ = DType::Float32;
    Device device_ = Device::CPU;
    std::shared_ptr<void> data_;
    mutable std::shared_ptr<AutogradMeta> autograd_meta_;
};

}  // namespace quorvel
