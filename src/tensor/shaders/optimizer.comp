#version 450
// Optimizer update of one parameter element per invocation.
// Operation codes: 0 SGD, 1 momentum (velocity in m), 2 Adam, 3 AdamW (decoupled weight decay).
// Operations that keep no moments are given the parameter buffer for m and v and never touch them.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) buffer ParamData { float param[]; };
layout(std430, set = 0, binding = 1) readonly buffer GradData { float grad[]; };
layout(std430, set = 0, binding = 2) buffer Moment1Data { float m[]; };
layout(std430, set = 0, binding = 3) buffer Moment2Data { float v[]; };

layout(push_constant) uniform PushConstants {
    uint count;
    uint opt_type;
    float lr;
    float beta1;
    float beta2;
    float eps;
    float weight_decay;
    float step_count;
} pc;

#include "element_index.glsl"

// Keeps the bias correction from dividing by zero at step 0.
const float MIN_BIAS_CORRECTION = 1e-12;

void main() {
    uint idx = element_index();
    if (idx >= pc.count) return;
    float p = param[idx];
    float g = grad[idx];
    if (pc.opt_type == 0u) {
        if (pc.weight_decay > 0.0) g = g + pc.weight_decay * p;
        p = p - pc.lr * g;
    } else if (pc.opt_type == 1u) {
        if (pc.weight_decay > 0.0) g = g + pc.weight_decay * p;
        float buf = pc.beta1 * m[idx] + g;
        m[idx] = buf;
        p = p - pc.lr * buf;
    } else if (pc.opt_type == 2u || pc.opt_type == 3u) {
        if (pc.opt_type == 2u && pc.weight_decay > 0.0) g = g + pc.weight_decay * p;
        float m_t = pc.beta1 * m[idx] + (1.0 - pc.beta1) * g;
        float v_t = pc.beta2 * v[idx] + (1.0 - pc.beta2) * g * g;
        m[idx] = m_t;
        v[idx] = v_t;
        float bias_corr1 = 1.0 - pow(pc.beta1, pc.step_count);
        float bias_corr2 = 1.0 - pow(pc.beta2, pc.step_count);
        float m_hat = m_t / max(MIN_BIAS_CORRECTION, bias_corr1);
        float v_hat = v_t / max(MIN_BIAS_CORRECTION, bias_corr2);
        if (pc.opt_type == 3u && pc.weight_decay > 0.0) p = p - (pc.lr * pc.weight_decay) * p;
        p = p - (pc.lr * m_hat) / (sqrt(v_hat) + pc.eps);
    }
    param[idx] = p;
}
