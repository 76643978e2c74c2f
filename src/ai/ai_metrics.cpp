// The confusion counts shared by precision, recall and f1, then the metrics in the order of
// ai_metrics.h and the name table of compute.
#include "ai/ai_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvel {

namespace {

// Scores predictions against targets by reading both tensors in flat order and returning a plain
// double. Precision, recall and f1 rest on one set of thresholded counts, the error metrics on one
// averaging loop, and accuracy chooses between class comparison and thresholding by shape. Empty
// input and zero denominators give 0.0 instead of NaN. Lookup by name goes through a single table
// that serves both compute and is_known.
bool positive(double v) {
    return v >= Metrics::kPositiveThreshold;
}

size_t common_count(const Tensor& a, const Tensor& b) {
    return static_cast<size_t>(std::min(a.numel(), b.numel()));
}

struct Confusion {
    double tp = 0, fp = 0, fn = 0;
};

// Only the common prefix of the two tensors is counted, so a longer one has its tail ignored.
// Pairs negative on both sides are not counted, as no caller needs them.
Confusion confusion(const Tensor& p, const Tensor& t) {
    Confusion c;
    const size_t n = common_count(p, t);
    for (size_t i = 0; i < n; ++i) {
        const bool pp = positive(p.get_flat(i));
        const bool tt = positive(t.get_flat(i));
        if (pp && tt) ++c.tp;
        if (pp && !tt) ++c.fp;
        if (!pp && tt) ++c.fn;
    }
    return c;
}

// With no predicted or no actual positives the denominator is 0, and the score is then 0.0.
double ratio(double num, double den) {
    return den > 0 ? num / den : 0.0;
}

// Share of the first `n` flat elements on the same side of the threshold.
double thresholded_agreement(const Tensor& p, const Tensor& t, size_t n) {
    if (n == 0) return 0.0;
    size_t correct = 0;
    for (size_t i = 0; i < n; ++i)
        if (positive(p.get_flat(i)) == positive(t.get_flat(i))) ++correct;
    return static_cast<double>(correct) / static_cast<double>(n);
}

double mean_of(const Tensor& p, const Tensor& t, double (*term)(double)) {
    const size_t n = common_count(p, t);
    if (n == 0) return 0.0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += term(p.get_flat(i) - t.get_flat(i));
    return sum / static_cast<double>(n);
}

}  // namespace

double Metrics::accuracy(const Tensor& p, const Tensor& t) {
    if (p.numel() == 0 || t.numel() == 0) return 0.0;
    if (p.ndim() == 2 && (t.ndim() == 1 || t.ndim() == 2)) {
        const int64_t rows = p.shape()[0];
        if (rows <= 0) return 0.0;
        size_t correct = 0;
        if (t.ndim() == 1) {
            // One-dimensional targets hold class indices, so the best column of each prediction
            // row is compared with the target as an integer.
            const Tensor pa = p.argmax(1);
            for (int64_t i = 0; i < rows; ++i)
                if (saturate_to_int64(pa.get_flat(i)) == saturate_to_int64(t.get_flat(i)))
                    ++correct;
        } else if (t.shape()[1] > 1) {
            // Targets with several columns are reduced to their best column too, so one-hot rows
            // and class probabilities both work.
            const Tensor pa = p.argmax(1);
            const Tensor ta = t.argmax(1);
            for (int64_t i = 0; i < rows; ++i)
                if (pa.get_flat(i) == ta.get_flat(i)) ++correct;
        } else {
            return thresholded_agreement(p, t, static_cast<size_t>(rows));
        }
        return static_cast<double>(correct) / static_cast<double>(rows);
    }
    return thresholded_agreement(p, t, common_count(p, t));
}

double Metrics::precision(const Tensor& p, const Tensor& t) {
    const Confusion c = confusion(p, t);
    return ratio(c.tp, c.tp + c.fp);
}

double Metrics::recall(const Tensor& p, const Tensor& t) {
    const Confusion c = confusion(p, t);
    return ratio(c.tp, c.tp + c.fn);
}

double Metrics::f1_score(const Tensor& p, const Tensor& t) {
    const double pr = precision(p, t);
    const double re = recall(p, t);
    // The harmonic mean: precision 0.5 and recall 1.0 give 2 * 0.5 / 1.5, about 0.67. The test
    // avoids 0 / 0 when both are zero.
    return pr + re > 0 ? 2 * pr * re / (pr + re) : 0.0;
}

double Metrics::mae(const Tensor& p, const Tensor& t) {
    return mean_of(p, t, [](double d) { return std::fabs(d); });
}

double Metrics::mse(const Tensor& p, const Tensor& t) {
    return mean_of(p, t, [](double d) { return d * d; });
}

namespace {

struct NamedMetric {
    const char* name;
    double (*fn)(const Tensor&, const Tensor&);
};

// A new row here makes a metric available to compute and is_known at once; aliases are rows that
// share a function.
constexpr NamedMetric kNamedMetrics[] = {
    {"accuracy", &Metrics::accuracy},
    {"acc", &Metrics::accuracy},
    {"precision", &Metrics::precision},
    {"recall", &Metrics::recall},
    {"f1_score", &Metrics::f1_score},
    {"f1", &Metrics::f1_score},
    {"mae", &Metrics::mae},
    {"mse", &Metrics::mse},
};

const NamedMetric* metric_named(const std::string& name) {
    for (const NamedMetric& e : kNamedMetrics)
        if (name == e.name) return &e;
    return nullptr;
}

}  // namespace

double Metrics::compute(const std::string& name, const Tensor& p, const Tensor& t) {
    const NamedMetric* metric = metric_named(name);
    // An unknown name scores 0.0 just as a truly bad result does, so callers that must tell them
    // apart ask is_known first.
    return metric ? metric->fn(p, t) : 0.0;
}

bool Metrics::is_known(const std::string& name) {
    return metric_named(name) != nullptr;
}

}  // namespace quorvel
