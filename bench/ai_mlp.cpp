// Training a 784-128-10 perceptron (ReLU, softmax cross entropy, Adam, batch 64) on 10,000
// synthetic samples for 3 epochs with the Sequential model's fit. Labels are the argmax of a
// fixed random projection, so the loss can fall. Prints "epoch_seconds S" and one
// "loss EPOCH VALUE" line per epoch, in the order of bench/ai_mlp.py.
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "ai/ai_model.h"

namespace {

using namespace quorvel;

constexpr int64_t kSamples = 10'000;
constexpr int64_t kInputs = 784;
constexpr int64_t kHidden = 128;
constexpr int64_t kClasses = 10;
constexpr int kEpochs = 3;
constexpr uint64_t kBatch = 64;
constexpr uint32_t kSeed = 1234;

}  // namespace

int main() {
    std::mt19937 gen(kSeed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> xs(kSamples * kInputs), projection(kInputs * kClasses), labels(kSamples);
    for (double& v : xs) v = normal(gen);
    for (double& v : projection) v = normal(gen);
    for (int64_t i = 0; i < kSamples; ++i) {
        int best = 0;
        double best_score = -1e300;
        for (int k = 0; k < kClasses; ++k) {
            double s = 0;
            for (int64_t j = 0; j < kInputs; ++j)
                s += xs[i * kInputs + j] * projection[j * kClasses + k];
            if (s > best_score) best_score = s, best = k;
        }
        labels[i] = best;
    }
    const Tensor x({kSamples, kInputs}, xs);
    const Tensor y({kSamples}, labels);

    Sequential model;
    model.add(std::make_shared<Dense>(kInputs, kHidden, true, "relu"));
    model.add(std::make_shared<Dense>(kHidden, kClasses, true, ""));
    model.compile(std::make_shared<Adam>(ParameterList{}, 0.001, 0.9, 0.999, 1e-8, 0.0),
                  std::make_shared<CrossEntropyLoss>(), {});
    const auto begin = std::chrono::steady_clock::now();
    const History h = model.fit(x, y, kEpochs, kBatch, true, Tensor(), Tensor());
    const auto end = std::chrono::steady_clock::now();
    std::printf("epoch_seconds %.3f\n",
                std::chrono::duration<double>(end - begin).count() / kEpochs);
    for (size_t e = 0; e < h.loss.size(); ++e) std::printf("loss %zu %.4f\n", e + 1, h.loss[e]);
    return 0;
}
