// The optimizers' shared frame (state preparation, the parameters a step may update, element
// views), then the element updates of SGD/Momentum and Adam/AdamW and the four steps.
// Host float tensors are updated through a pointer view and every other tensor through the
// flat accessors; both read 0 past a tensor's end and drop writes there, and both round each
// write to the tensor's element type. GPU tensors go to the backend's step kernels.
#include "ai/ai_optimizer.h"

#include <algorithm>
#include <cmath>

#include "platform/cpu_paths.h"

#ifdef QUORVEL_X86_PATHS
#include <immintrin.h>
#endif

#include "tensor/autograd.h"
#include "tensor/gpu_backend.h"

namespace quorvel {

namespace {

// Floor of Adam's bias corrections, as the GPU kernel applies, so a beta of 1 cannot divide
// by zero.
constexpr double kMinBiasCorrection = 1e-12;

// Elements of a host float block.
struct FloatView {
    explicit FloatView(const Tensor& t)
        : data(static_cast<float*>(t.host_data())), size(static_cast<size_t>(t.numel())) {}
    double get(size_t i) const { return i < size ? data[i] : 0.0; }
    void set(size_t i, double value) {
        if (i < size) data[i] = static_cast<float>(value);
    }
    float* data;
    size_t size;
};

// Elements of any tensor, through its flat accessors.
struct FlatView {
    explicit FlatView(const Tensor& t) : tensor(const_cast<Tensor*>(&t)) {}
    double get(size_t i) const { return tensor->get_flat(i); }
    void set(size_t i, double value) { tensor->set_flat(i, value); }
    Tensor* tensor;
};

bool host_float(const Tensor& t) {
    return t.dtype() == DType::Float32 && t.device() != Device::GPU && t.host_data();
}

void prepare_state(const ParameterList& params, std::vector<Tensor>& first,
                   std::vector<Tensor>* second) {
    if (first.size() == params.size()) return;
    first.clear();
    if (second) second->clear();
    for (const auto& p : params) {
        // A null entry keeps its slot so the state stays matched by position.
        const Tensor zero =
            p ? Tensor::zeros(p->tensor.shape(), p->tensor.dtype(), p->tensor.device()) : Tensor();
        first.push_back(zero);
        if (second)
            second->push_back(
                p ? Tensor::zeros(p->tensor.shape(), p->tensor.dtype(), p->tensor.device())
                  : Tensor());
    }
}

// The gradient of a parameter that a step updates; null when it is skipped.
const Tensor* gradient_of(const std::shared_ptr<Parameter>& p) {
    if (!p || p->tensor.numel() < 1) return nullptr;
    const auto& meta = p->tensor.autograd_meta();
    if (!meta || !meta->grad) return nullptr;
    return meta->grad.get();
}

bool all_host_float(std::initializer_list<const Tensor*> tensors) {
    for (const Tensor* t : tensors)
        if (!host_float(*t)) return false;
    return true;
}

// The GPU kernels need every operand in device memory; a mix goes through the flat accessors.
bool all_on_gpu(std::initializer_list<const Tensor*> tensors) {
    for (const Tensor* t : tensors)
        if (t->device() != Device::GPU || !t->data()) return false;
    return true;
}

struct VelocityRule {
    double lr, momentum, weight_decay;
    bool use_velocity;
};

template <typename View>
void velocity_update(View p, View g, View vel, size_t n, const VelocityRule& r) {
    for (size_t j = 0; j < n; ++j) {
        const double pj = p.get(j);
        const double gj = r.weight_decay != 0 ? g.get(j) + r.weight_decay * pj : g.get(j);
        if (r.use_velocity) {
            vel.set(j, r.momentum * vel.get(j) + gj);
            p.set(j, pj - r.lr * vel.get(j));
        } else {
            p.set(j, pj - r.lr * gj);
        }
    }
}

struct AdamRule {
    double lr, beta1, beta2, eps, weight_decay, bc1, bc2;
    bool decoupled;
};

template <typename View>
void adam_update(View p, View g, View m, View v, size_t n, const AdamRule& r) {
    for (size_t j = 0; j < n; ++j) {
        const double pj = p.get(j);
        double gj = g.get(j);
        double base = pj;
        if (r.weight_decay != 0) {
            if (r.decoupled)
                base = pj - r.weight_decay * r.lr * pj;
            else
                gj += r.weight_decay * pj;
        }
        const double mj = r.beta1 * m.get(j) + (1 - r.beta1) * gj;
        m.set(j, mj);
        const double vj = r.beta2 * v.get(j) + (1 - r.beta2) * gj * gj;
        v.set(j, vj);
        const double m_hat = mj / r.bc1;
        const double v_hat = vj / r.bc2;
        p.set(j, base - (m_hat * r.lr) / (std::sqrt(v_hat) + r.eps));
    }
}

// The Adam rule over host float blocks of at least `n` elements each, from element `from` on,
// one element at a time. Same arithmetic as adam_update.
void adam_update_dense(float* __restrict p, const float* __restrict g, float* __restrict m,
                       float* __restrict v, size_t from, size_t n, const AdamRule& r) {
    const double decay = r.weight_decay, lr = r.lr, b1 = r.beta1, b2 = r.beta2;
    const double bc1 = r.bc1, bc2 = r.bc2, eps = r.eps;
    const bool coupled = decay != 0 && !r.decoupled;
    const bool decoupled = decay != 0 && r.decoupled;
    for (size_t j = from; j < n; ++j) {
        const double pj = p[j];
        const double gj = coupled ? g[j] + decay * pj : double(g[j]);
        const double base = decoupled ? pj - decay * lr * pj : pj;
        const double mj = b1 * m[j] + (1 - b1) * gj;
        const double vj = b2 * v[j] + (1 - b2) * gj * gj;
        m[j] = static_cast<float>(mj);
        v[j] = static_cast<float>(vj);
        p[j] = static_cast<float>(base - (mj / bc1 * lr) / (std::sqrt(vj / bc2) + eps));
    }
}

// Lanes take the whole groups of four from the front and return how many they did.
using AdamLanes = size_t (*)(float* p, const float* g, float* m, float* v, size_t n,
                             const AdamRule& r);

size_t adam_update_no_lanes(float*, const float*, float*, float*, size_t, const AdamRule&) {
    return 0;
}

#ifdef QUORVEL_X86_PATHS
// The same rule four elements at a time in double lanes: every operation is the scalar one,
// in the same order and unfused, so each element comes out bit for bit as above. The divisions
// and the root dominate; wider lanes divide no faster on the machines that have them.
QUORVEL_AVX2_TARGET size_t adam_update_avx2(float* p, const float* g, float* m, float* v, size_t n,
                                            const AdamRule& r) {
    const double decay = r.weight_decay;
    const bool coupled = decay != 0 && !r.decoupled;
    const bool decoupled = decay != 0 && r.decoupled;
    const __m256d lr = _mm256_set1_pd(r.lr), b1 = _mm256_set1_pd(r.beta1),
                  b2 = _mm256_set1_pd(r.beta2), c1 = _mm256_set1_pd(1 - r.beta1),
                  c2 = _mm256_set1_pd(1 - r.beta2), bc1 = _mm256_set1_pd(r.bc1),
                  bc2 = _mm256_set1_pd(r.bc2), eps = _mm256_set1_pd(r.eps),
                  dec = _mm256_set1_pd(decay), dec_lr = _mm256_set1_pd(decay * r.lr);
    size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d pj = _mm256_cvtps_pd(_mm_loadu_ps(p + j));
        __m256d gj = _mm256_cvtps_pd(_mm_loadu_ps(g + j));
        if (coupled) gj = _mm256_add_pd(gj, _mm256_mul_pd(dec, pj));
        const __m256d base = decoupled ? _mm256_sub_pd(pj, _mm256_mul_pd(dec_lr, pj)) : pj;
        const __m256d mj = _mm256_add_pd(_mm256_mul_pd(b1, _mm256_cvtps_pd(_mm_loadu_ps(m + j))),
                                         _mm256_mul_pd(c1, gj));
        const __m256d vj = _mm256_add_pd(_mm256_mul_pd(b2, _mm256_cvtps_pd(_mm_loadu_ps(v + j))),
                                         _mm256_mul_pd(_mm256_mul_pd(c2, gj), gj));
        _mm_storeu_ps(m + j, _mm256_cvtpd_ps(mj));
        _mm_storeu_ps(v + j, _mm256_cvtpd_ps(vj));
        const __m256d step = _mm256_mul_pd(_mm256_div_pd(mj, bc1), lr);
        const __m256d root = _mm256_add_pd(_mm256_sqrt_pd(_mm256_div_pd(vj, bc2)), eps);
        _mm_storeu_ps(p + j, _mm256_cvtpd_ps(_mm256_sub_pd(base, _mm256_div_pd(step, root))));
    }
    return j;
}
#else
constexpr AdamLanes adam_update_avx2 = adam_update_no_lanes;
#endif
constexpr AdamLanes adam_update_generic = adam_update_no_lanes;
constexpr AdamLanes adam_update_avx512 = adam_update_avx2;

// In the order of the paths' list.
constexpr AdamLanes kAdamLanes[] = {
#define QUORVEL_ADAM_ENTRY(path) adam_update_##path,
    QUORVEL_CPU_PATHS(QUORVEL_ADAM_ENTRY)
#undef QUORVEL_ADAM_ENTRY
};

// The Adam rule over host float blocks: four lanes at a time where the machine has them, the
// tail (and every element elsewhere) one at a time.
void adam_update_host(float* p, const float* g, float* m, float* v, size_t n, const AdamRule& r) {
    const size_t done = path_entry(kAdamLanes, cpu_path())(p, g, m, v, n, r);
    adam_update_dense(p, g, m, v, done, n, r);
}

void velocity_step(Optimizer& opt, std::vector<Tensor>& velocity, double momentum,
                   bool always_use_velocity) {
    ++opt.step_count;
    prepare_state(opt.params, velocity, nullptr);
    const VelocityRule rule{opt.lr, momentum, opt.weight_decay,
                            always_use_velocity || momentum > 0};
    for (size_t i = 0; i < opt.params.size(); ++i) {
        const Tensor* grad = gradient_of(opt.params[i]);
        if (!grad) continue;
        Tensor& param = opt.params[i]->tensor;
        Tensor& vel = velocity[i];
        const size_t n = static_cast<size_t>(param.numel());
        if (all_on_gpu({&param, grad, &vel}) && GPUTensorBackend::is_gpu_available() &&
            param.dtype() == DType::Float32 && grad->numel() >= param.numel()) {
            auto* gpu = GPUTensorBackend::instance();
            if (rule.use_velocity)
                gpu->momentum_step(param.data().get(), grad->data().get(), vel.data().get(), n,
                                   float(rule.lr), float(momentum), float(rule.weight_decay));
            else
                gpu->sgd_step(param.data().get(), grad->data().get(), n, float(rule.lr),
                              float(rule.weight_decay));
        } else if (all_host_float({&param, grad, &vel})) {
            velocity_update(FloatView(param), FloatView(*grad), FloatView(vel), n, rule);
        } else {
            velocity_update(FlatView(param), FlatView(*grad), FlatView(vel), n, rule);
        }
    }
}

void adam_step(Optimizer& opt, std::vector<Tensor>& m, std::vector<Tensor>& v, double beta1,
               double beta2, double eps, bool decoupled) {
    ++opt.step_count;
    prepare_state(opt.params, m, &v);
    const double t = static_cast<double>(opt.step_count);
    const AdamRule rule{opt.lr,
                        beta1,
                        beta2,
                        eps,
                        opt.weight_decay,
                        std::max(1 - std::pow(beta1, t), kMinBiasCorrection),
                        std::max(1 - std::pow(beta2, t), kMinBiasCorrection),
                        decoupled};
    for (size_t i = 0; i < opt.params.size(); ++i) {
        const Tensor* grad = gradient_of(opt.params[i]);
        if (!grad) continue;
        Tensor& param = opt.params[i]->tensor;
        const size_t n = static_cast<size_t>(param.numel());
        if (all_on_gpu({&param, grad, &m[i], &v[i]}) && GPUTensorBackend::is_gpu_available() &&
            param.dtype() == DType::Float32 && grad->numel() >= param.numel()) {
            auto* gpu = GPUTensorBackend::instance();
            auto kernel = decoupled ? &GPUTensorBackend::adamw_step : &GPUTensorBackend::adam_step;
            (gpu->*kernel)(param.data().get(), grad->data().get(), m[i].data().get(),
                           v[i].data().get(), n, float(rule.lr), float(beta1), float(beta2),
                           float(eps), float(rule.weight_decay), opt.step_count);
        } else if (all_host_float({&param, grad, &m[i], &v[i]}) && grad->numel() >= n &&
                   m[i].numel() >= n && v[i].numel() >= n) {
            adam_update_host(static_cast<float*>(param.host_data()),
                             static_cast<const float*>(grad->host_data()),
                             static_cast<float*>(m[i].host_data()),
                             static_cast<float*>(v[i].host_data()), n, rule);
        } else if (all_host_float({&param, grad, &m[i], &v[i]})) {
            adam_update(FloatView(param), FloatView(*grad), FloatView(m[i]), FloatView(v[i]), n,
                        rule);
        } else {
            adam_update(FlatView(param), FlatView(*grad), FlatView(m[i]), FlatView(v[i]), n, rule);
        }
    }
}

}  // namespace

void Optimizer::zero_grad() {
    for (auto& p : params)
        if (p) p->tensor.zero_grad();
}

void SGD::step() {
    velocity_step(*this, velocity, momentum, false);
}

void MomentumOptimizer::step() {
    velocity_step(*this, velocity, momentum, true);
}

void AdamFamily::step() {
    adam_step(*this, m, v, beta1, beta2, eps, decoupled_);
}

}  // namespace quorvel
