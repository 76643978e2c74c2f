// A program of the sanitizer build that opens the GPU backend and then leaks as it is told, so
// that a check can see which leaks LeakSanitizer reports under the GPU tests' options.
// Usage: leak_probe none|outside|inside. "outside" leaks kOwnLeakBytes from this program's own
// code after the device is open; "inside" leaks a GPU tensor, whose records the backend made
// while it allocated the device buffer (it needs a device).
#include <cstdio>
#include <cstring>

#include "tensor/gpu_backend.h"
#include "tensor/tensor.h"

namespace {

// A size no driver allocation of the checks has, so the report's total tells this leak apart.
constexpr size_t kOwnLeakBytes = 1000;

char* volatile g_sink;
quorvel::Tensor* volatile g_tensor;

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    const char* mode = argc > 1 ? argv[1] : "none";
    const bool gpu = GPUTensorBackend::is_gpu_available();
    std::printf("gpu %s\n", gpu ? "available" : "unavailable");
    if (std::strcmp(mode, "outside") == 0) {
        g_sink = new char[kOwnLeakBytes];
        g_sink = nullptr;
    } else if (std::strcmp(mode, "inside") == 0) {
        if (!gpu) return 2;
        g_tensor = new Tensor({4}, {1, 2, 3, 4}, DType::Float32, Device::GPU);
        g_tensor = nullptr;
    }
    return 0;
}
