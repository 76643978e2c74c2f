// Tensor construction and its limits, element access, factories, deep copies, device moves and
// the text form. The operations live in tensor_elementwise.cpp and tensor_reduce.cpp.
#include "tensor/tensor.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "platform/random_source.h"
#include "tensor/autograd.h"
#include "tensor/cpu_kernels.h"
#include "tensor/gpu_backend.h"

namespace quorvel {

namespace {

constexpr const char* kNoGpuForTensor =
    "GPU unavailable: No compatible GPU/Vulkan compute device found. Use device: 'auto' or "
    "device: 'cpu'.";
constexpr const char* kNoGpuForMove =
    "GPU unavailable: No compatible GPU or Vulkan compute device found on this system. Check "
    "available devices with tensor.device_count() or use device: 'auto'.";
constexpr const char* kNegativeSize = "Negative dimension size in Tensor";
constexpr const char* kTooManyElements =
    "Tensor shape exceeds maximum allowed elements (100,000,000)";

// The text form prints at most this many elements of a vector, and cuts it to kVectorHead.
constexpr uint64_t kVectorShown = 10;
// A vector of 10 elements prints whole, while one of 11 prints its first 8 and then an ellipsis.
constexpr uint64_t kVectorHead = 8;
// A matrix prints at most this many rows and columns, and cuts either to kMatrixHead.
constexpr int64_t kMatrixShown = 8;
constexpr int64_t kMatrixHead = 6;

// Auto becomes GPU when one is available and CPU otherwise. Every other value passes through
// unchanged, so an explicit GPU request never falls back to the CPU here.
Device resolve_auto(Device device) {
    if (device != Device::Auto) return device;
    return GPUTensorBackend::is_gpu_available() ? Device::GPU : Device::CPU;
}

// A fresh record carrying the flags of `source` (false and true when it has none).
std::shared_ptr<AutogradMeta> fresh_record_like(const std::shared_ptr<AutogradMeta>& source) {
    auto record = std::make_shared<AutogradMeta>();
    // Only the two flags are copied. Whatever else the source record holds stays with the source,
    // and later changes to either record do not reach the other.
    if (source) {
        record->requires_grad = source->requires_grad;
        record->is_leaf = source->is_leaf;
    }
    return record;
}

void append_element(std::string& out, double value) {
    // The widest fixed form of a double: 309 integer digits, a sign, a point and 4 decimals.
    char buffer[320];
    const int length = std::snprintf(buffer, sizeof buffer, "%.4f", value);
    // snprintf returns the length the full text needs, not what fitted, so the length is capped at
    // the buffer less its terminator. A negative return means a formatting error and appends
    // nothing.
    if (length > 0) out.append(buffer, std::min(static_cast<size_t>(length), sizeof buffer - 1));
}

// A uniform variate in [0, 1) of 53 random bits made of two 32-bit outputs.
double uniform53(std::mt19937& engine) {
    // The shifts leave 27 high bits and 26 low bits. Below, high is scaled by 2^26 and the sum
    // divided by 2^53, so the largest result is 1 - 2^-53. Separate statements fix the order of
    // the two draws, which a repeatable sequence depends on.
    const uint32_t high = engine() >> 5;
    const uint32_t low = engine() >> 6;
    const double u = (high * 67108864.0 + low) / 9007199254740992.0;
    return u < 1.0 ? u : 0x1.fffffffffffffp-1;
}

// A fresh generator per tensor, seeded from the library's random source so
// that `random.seed` makes the tensors repeat.
std::mt19937 seeded_engine() {
    return std::mt19937(generator_seed());
}

// Fills every element of `tensor` in flat order from `next`, a block at a time.
template <typename Next>
void fill_from(Tensor& tensor, Next next) {
    double block[cpu_kernels::kBlock];
    // Calls `next` exactly once per element, so the sequence of draws depends only on the element
    // count and not on the block size. The last block may be shorter, and an empty tensor makes no
    // call.
    for (uint64_t done = 0; done < tensor.numel(); done += cpu_kernels::kBlock) {
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(cpu_kernels::kBlock, tensor.numel() - done));
        for (size_t i = 0; i < n; ++i) block[i] = next();
        cpu_kernels::store(tensor.host_data(), tensor.dtype(), done, n, block);
    }
}

}  // namespace

// ---- construction ------------------------------------------------------------------------

Tensor::Tensor() : shape_{0}, strides_{1} {}

Tensor::Tensor(std::vector<int64_t> shape, DType dtype, Device device)
    : shape_(std::move(shape)), dtype_(dtype), device_(device) {
    // The layout must come first: it replaces Auto in device_ and sets numel_, and
    // allocate_storage reads both.
    check_and_lay_out();
    allocate_storage(true);
}

Tensor::Tensor(std::vector<int64_t> shape, const std::vector<double>& values, DType dtype,
               Device device)
    : shape_(std::move(shape)), dtype_(dtype), device_(device) {
    check_and_lay_out();
    // No zero fill is needed on the host, because the two stores below write every element between
    // them.
    allocate_storage(false);
    // Surplus values are ignored and missing ones become zeros. Shape {2, 3} with 4 values stores
    // elements 0 to 3 from the vector and zeros into 4 and 5.
    const size_t given = static_cast<size_t>(std::min<uint64_t>(numel_, values.size()));
    cpu_kernels::store(host_data(), dtype_, 0, given, values.data());
    if (given < numel_) {
        const std::vector<double> zeros(static_cast<size_t>(numel_ - given), 0.0);
        cpu_kernels::store(host_data(), dtype_, given, zeros.size(), zeros.data());
    }
}

// The empty tag type only selects this overload. On the GPU allocate_storage still zeroes the
// block, so just host elements are left unwritten.
Tensor::Tensor(std::vector<int64_t> shape, DType dtype, Device device, Uninitialized)
    : shape_(std::move(shape)), dtype_(dtype), device_(device) {
    check_and_lay_out();
    allocate_storage(false);
}

Tensor Tensor::uninitialized(const std::vector<int64_t>& shape, DType dtype, Device device) {
    return Tensor(shape, dtype, device, Uninitialized{});
}

void Tensor::require_usable(Device device) {
    // Auto cannot fail here, since without a GPU it resolves to the CPU.
    if (resolve_auto(device) == Device::GPU && !GPUTensorBackend::is_gpu_available()) {
        throw std::runtime_error(kNoGpuForTensor);
    }
}

void Tensor::check_and_lay_out() {
    // The resolved device is stored, so later code can compare device_ directly without meeting
    // Auto. The device is tested before the sizes, so an absent GPU is reported ahead of a bad
    // shape.
    device_ = resolve_auto(device_);
    require_usable(device_);
    uint64_t product = 1;
    for (int64_t size : shape_) {
        if (size < 0) throw std::invalid_argument(kNegativeSize);
        const uint64_t extent = static_cast<uint64_t>(size);
        // Dividing the limit avoids overflow in the product. For {20000, 6000} the second step
        // compares 20000 with 100000000 / 6000 = 16666 and throws. After a zero size the product
        // stays 0, so {0, 20000, 6000} passes while {20000, 6000, 0} still throws. An empty shape
        // leaves the product at 1, a single element.
        if (extent > kMaxElements || (extent != 0 && product > kMaxElements / extent)) {
            throw std::invalid_argument(kTooManyElements);
        }
        product *= extent;
    }
    numel_ = product;
    compute_strides();
}

void Tensor::allocate_storage(bool zero_fill) {
    // Cannot overflow, because numel_ is at most kMaxElements and an element at most 8 bytes.
    const size_t bytes = static_cast<size_t>(numel_) * dtype_size(dtype_);
    if (device_ == Device::GPU) {
        GPUTensorBackend* gpu = GPUTensorBackend::instance();
        data_ = gpu->allocate(bytes);
        // The GPU kernels of some operations do not write every element type.
        gpu->fill(data_.get(), static_cast<size_t>(numel_), 0.0, dtype_);
        return;
    }
    CPUTensorBackend& cpu = CPUTensorBackend::instance();
    data_ = cpu.allocate(bytes);
    // For an empty tensor the host backend returns null, and fill ignores a null pointer.
    if (zero_fill) cpu.fill(data_.get(), static_cast<size_t>(numel_), 0.0, dtype_);
}

void Tensor::compute_strides() {
    strides_.assign(shape_.size(), 1);
    int64_t stride = 1;
    // Runs from the last axis to the first, each stride being the product of the sizes after it:
    // shape {2, 3, 4} gives strides {12, 4, 1}.
    for (size_t i = shape_.size(); i-- > 0;) {
        strides_[i] = stride;
        // Only a shape holding a zero size can overflow here; it has no elements to address.
        if (__builtin_mul_overflow(stride, shape_[i], &stride)) {
            stride = std::numeric_limits<int64_t>::max();
        }
    }
}

void Tensor::ensure_autograd_meta() const {
    // Callable on a const tensor because the record is mutable. Copies made while the record was
    // null do not see this one, since each copy holds its own pointer; copies made afterwards
    // share it.
    if (!autograd_meta_) autograd_meta_ = std::make_shared<AutogradMeta>();
}

// ---- element access ----------------------------------------------------------------------

void* Tensor::host_data() const {
    if (!data_) return nullptr;
    // On the GPU data_ points to a GPUBuffer record rather than to elements, so the address must
    // come from its mapping.
    if (device_ == Device::GPU) return static_cast<GPUBuffer*>(data_.get())->mapped;
    return data_.get();
}

double Tensor::get_flat(size_t index) const {
    if (index >= numel_) return 0.0;
    const void* block = host_data();
    return block ? read_element(block, dtype_, index) : 0.0;
}

void Tensor::set_flat(size_t index, double value) {
    if (index >= numel_) return;
    if (void* block = host_data()) write_element(block, dtype_, index, value);
}

int64_t Tensor::compute_offset(const std::vector<int64_t>& indices) const {
    // Missing trailing indices count as 0 and surplus ones are ignored. With strides {3, 1},
    // indices {1, 2} give 5 and {1} gives 3.
    const size_t count = std::min(indices.size(), strides_.size());
    int64_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        int64_t term;
        if (__builtin_mul_overflow(strides_[i], indices[i], &term) ||
            __builtin_add_overflow(offset, term, &offset)) {
            return -1;
        }
    }
    return offset;
}

double Tensor::get(const std::vector<int64_t>& indices) const {
    // A negative offset, including the -1 for overflow, becomes a huge size_t, which the range
    // test in get_flat turns into 0.0. The write in set is dropped the same way.
    return get_flat(static_cast<size_t>(compute_offset(indices)));
}

void Tensor::set(const std::vector<int64_t>& indices, double value) {
    set_flat(static_cast<size_t>(compute_offset(indices)), value);
}

std::vector<double> Tensor::to_vector() const {
    std::vector<double> values(static_cast<size_t>(numel_));
    // Every type comes out as double, so Int64 values beyond 2^53 may be rounded.
    cpu_kernels::load(host_data(), dtype_, 0, values.size(), values.data());
    return values;
}

double Tensor::item() const {
    // A tensor of several elements gives its first one; it is not an error.
    return numel_ == 0 ? 0.0 : get_flat(0);
}

// ---- factories ---------------------------------------------------------------------------

Tensor Tensor::zeros(const std::vector<int64_t>& shape, DType dtype, Device device) {
    return Tensor(shape, dtype, device);
}

Tensor Tensor::ones(const std::vector<int64_t>& shape, DType dtype, Device device) {
    return full(shape, 1.0, dtype, device);
}

Tensor Tensor::full(const std::vector<int64_t>& shape, double value, DType dtype, Device device) {
    Tensor result(shape, dtype, device);
    // Tests the device of the result rather than the argument, which may still be Auto.
    if (result.device_ == Device::GPU) {
        GPUTensorBackend::instance()->fill(result.data_.get(), result.numel_, value, dtype);
    } else {
        CPUTensorBackend::instance().fill(result.data_.get(), result.numel_, value, dtype);
    }
    return result;
}

Tensor Tensor::randn(const std::vector<int64_t>& shape, double mean, double stddev, Device device) {
    Tensor result(shape, DType::Float32, device);
    std::mt19937 engine = seeded_engine();
    // The polar method yields two normal variates per accepted pair. The second waits in `spare`
    // for the next call, so with an odd element count the last spare is dropped.
    bool have_spare = false;
    double spare = 0.0;
    fill_from(result, [&] {
        if (have_spare) {
            have_spare = false;
            return mean + stddev * spare;
        }
        double v1, v2, s;
        // Keeps only points strictly inside the unit circle. The centre is rejected too, because s
        // = 0 would break the logarithm and the division below.
        do {
            v1 = 2.0 * uniform53(engine) - 1.0;
            v2 = 2.0 * uniform53(engine) - 1.0;
            s = v1 * v1 + v2 * v2;
        } while (s >= 1.0 || s == 0.0);
        // For v1 = 0.6 and v2 = 0, s is 0.36 and scale about 2.382, so the call returns mean +
        // 1.429 * stddev and the spare is 0.
        const double scale = std::sqrt(-2.0 * std::log(s) / s);
        spare = v2 * scale;
        have_spare = true;
        return mean + stddev * (v1 * scale);
    });
    return result;
}

Tensor Tensor::uniform(const std::vector<int64_t>& shape, double low, double high, Device device) {
    Tensor result(shape, DType::Float32, device);
    std::mt19937 engine = seeded_engine();
    // A variate of 0 gives exactly `low`; with low 2 and high 6, 0.25 gives 3.
    fill_from(result, [&] { return low + (high - low) * uniform53(engine); });
    return result;
}

Tensor Tensor::from_vector(const std::vector<double>& values, const std::vector<int64_t>& shape,
                           DType dtype, Device device) {
    return Tensor(shape, values, dtype, device);
}

// ---- copies and devices ------------------------------------------------------------------

Tensor Tensor::clone() const {
    const size_t bytes = static_cast<size_t>(numel_) * dtype_size(dtype_);
    Tensor copy;
    if (device_ == Device::GPU) {
        copy = Tensor(shape_, dtype_, device_);
        if (data_ && copy.data_ && bytes) {
            GPUTensorBackend::instance()->copy_device_to_device(copy.data_.get(), data_.get(),
                                                                bytes);
        }
    } else {
        // The elements may start unwritten because the copy below overwrites all bytes. An empty
        // tensor has null storage, which copy skips.
        copy = uninitialized(shape_, dtype_, device_);
        CPUTensorBackend::instance().copy(copy.data_.get(), data_.get(), bytes);
    }
    // The clone gets a record of its own even when the source has none, so setting a flag on one
    // leaves the other alone.
    copy.autograd_meta_ = fresh_record_like(autograd_meta_);
    return copy;
}

Tensor Tensor::to(Device target) const {
    target = resolve_auto(target);
    // Tested before constructing `moved`, so that a move reports its own message and not that of
    // the constructor.
    if (target == Device::GPU && !GPUTensorBackend::is_gpu_available()) {
        throw std::runtime_error(kNoGpuForMove);
    }
    // Nothing is copied when the device already matches: the result shares storage and autograd
    // record with this tensor, unlike the moves below. Callers that need separate storage use
    // clone.
    if (target == device_) return *this;
    Tensor moved(shape_, dtype_, target);
    const size_t bytes = static_cast<size_t>(numel_) * dtype_size(dtype_);
    if (target == Device::GPU) {
        GPUTensorBackend::instance()->copy_host_to_device(moved.data_.get(), data_.get(), bytes);
    } else if (device_ == Device::GPU) {
        GPUTensorBackend::instance()->copy_device_to_host(moved.data_.get(), data_.get(), bytes);
    } else {
        // Reached when neither side is the GPU, such as CPU to CUDA; all those devices keep their
        // elements in host memory.
        CPUTensorBackend::instance().copy(moved.data_.get(), data_.get(), bytes);
    }
    moved.autograd_meta_ = fresh_record_like(autograd_meta_);
    return moved;
}

// ---- text form ---------------------------------------------------------------------------

std::string Tensor::to_string() const {
    std::string out = "tensor(";
    if (shape_.size() == 1) {
        out += "[";
        const uint64_t shown = numel_ > kVectorShown ? kVectorHead : numel_;
        for (uint64_t k = 0; k < shown; ++k) {
            if (k) out += ", ";
            append_element(out, get_flat(static_cast<size_t>(k)));
        }
        if (shown < numel_) out += ", ...";
        out += "]";
    } else if (shape_.size() == 2) {
        const int64_t rows = shape_[0];
        const int64_t cols = shape_[1];
        const int64_t shown_rows = rows > kMatrixShown ? kMatrixHead : rows;
        const int64_t shown_cols = cols > kMatrixShown ? kMatrixHead : cols;
        out += "[\n";
        for (int64_t i = 0; i < shown_rows; ++i) {
            out += "  [";
            for (int64_t j = 0; j < shown_cols; ++j) {
                if (j) out += ", ";
                append_element(out, get({i, j}));
            }
            if (shown_cols < cols) out += ", ...";
            out += "]";
            // Compares with the full row count, so the last printed row of a cut matrix keeps its
            // comma: with 9 rows, row 5 ends in a comma and the ellipsis line follows.
            out += i + 1 < rows ? ",\n" : "\n";
        }
        if (shown_rows < rows) out += "  ...\n";
        out += "]";
    } else {
        // Tensors with no axes or more than two show only their element count.
        out += "[data=" + std::to_string(numel_) + " elements]";
    }
    out += ", shape=[";
    for (size_t i = 0; i < shape_.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(shape_[i]);
    }
    out += "], dtype=" + dtype_to_string(dtype_) + ", device=" + device_to_string(device_) + ")";
    return out;
}

}  // namespace quorvel
