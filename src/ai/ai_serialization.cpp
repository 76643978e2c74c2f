// Writing (number format, per-layer records, the temporary file and its checked rename), then
// reading (a token cursor, the dense and dropout records, the record loop).
#include "ai/ai_serialization.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ai/ai_model.h"
#include "tensor/autograd.h"

namespace quorvel {

namespace {

constexpr const char* kHeader = "QVMODEL_V1";
constexpr const char* kEnd = "QVMODEL_END";

// Seventeen significant digits give every double back exactly; non-finite values print as
// nan, -nan, inf and -inf, which the reader accepts.
std::string format_real(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void write_values(std::ostream& out, const char* label, const Tensor& tensor) {
    const std::vector<double> values = tensor.to_vector();
    out << label << ' ' << values.size();
    for (double v : values) out << ' ' << format_real(v);
    out << '\n';
}

void write_layer(std::ostream& out, const Module* layer) {
    if (auto* d = dynamic_cast<const Dense*>(layer)) {
        out << "LAYER Dense in=" << d->in_features << " out=" << d->out_features
            << " bias=" << (d->has_bias ? 1 : 0) << " activation=" << d->activation << '\n';
        if (d->weight) write_values(out, "WEIGHTS", d->weight->tensor);
        if (d->has_bias && d->bias) write_values(out, "BIAS", d->bias->tensor);
    } else if (auto* dr = dynamic_cast<const Dropout*>(layer)) {
        out << "LAYER Dropout rate=" << format_real(dr->rate) << '\n';
    } else if (dynamic_cast<const Flatten*>(layer)) {
        out << "LAYER Flatten\n";
    } else if (dynamic_cast<const ReLULayer*>(layer)) {
        out << "LAYER ReLU\n";
    } else if (dynamic_cast<const SigmoidLayer*>(layer)) {
        out << "LAYER Sigmoid\n";
    } else if (dynamic_cast<const TanhLayer*>(layer)) {
        out << "LAYER Tanh\n";
    } else if (dynamic_cast<const SoftmaxLayer*>(layer)) {
        out << "LAYER Softmax\n";
    }
}

std::string model_text(const Sequential& model) {
    std::ostringstream out;
    out << kHeader << '\n' << "LAYERS " << model.layers.size() << '\n';
    for (const auto& layer : model.layers) write_layer(out, layer.get());
    out << kEnd << '\n';
    return out.str();
}

// A name beside the target that no other save in this process or another one uses.
std::string temporary_path(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

// True when the path names something that is not a regular file (a device such as
// /dev/full): it is written in place, since renaming over it would replace the device.
bool is_special_file(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// Writes all of `text` to `target`; false when opening fails, throws when writing fails.
bool write_checked(const std::string& target, const std::string& text,
                   const std::string& shown_path) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    const bool written = static_cast<bool>(out);
    out.close();
    if (!written || out.fail()) {
        throw std::runtime_error("Failed to write model file: " + shown_path);
    }
    return true;
}

// ---- reading -----------------------------------------------------------------------------

// White-space separated tokens with one token of look-ahead; `failed` marks the end of
// reading, as a stream's failed state does.
class TokenCursor {
  public:
    explicit TokenCursor(std::istream& in) : in_(in) {}
    bool next(std::string& token) {
        if (has_peeked_) {
            has_peeked_ = false;
            token = std::move(peeked_);
            return true;
        }
        if (failed || !(in_ >> token)) {
            failed = true;
            return false;
        }
        return true;
    }
    bool peek(std::string& token) {
        if (!has_peeked_) {
            if (!next(peeked_)) return false;
            has_peeked_ = true;
        }
        token = peeked_;
        return true;
    }
    void skip_peeked() { has_peeked_ = false; }

    bool failed = false;

  private:
    std::istream& in_;
    std::string peeked_;
    bool has_peeked_ = false;
};

bool parse_whole(const std::string& token, double& value) {
    if (token.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    return end && *end == '\0';
}

// A count then that many reals; a token that is no number ends reading, leaving the rest 0.
std::vector<double> read_values(TokenCursor& cursor) {
    std::vector<double> values;
    std::string token;
    if (!cursor.next(token)) return values;
    char* end = nullptr;
    const unsigned long long count = std::strtoull(token.c_str(), &end, 10);
    if (token.empty() || token[0] == '-' || *end != '\0') {
        cursor.failed = true;
        return values;
    }
    for (unsigned long long i = 0; i < count; ++i) {
        double v;
        if (!cursor.next(token) || !parse_whole(token, v)) {
            cursor.failed = true;
            break;
        }
        values.push_back(v);
    }
    return values;
}

// Replaces a parameter's tensor by the loaded values, kept trainable.
void load_into(const std::shared_ptr<Parameter>& param, std::vector<int64_t> shape,
               const std::vector<double>& values) {
    if (!param) return;
    Tensor t(std::move(shape), values, DType::Float32, Device::CPU);
    if (param->trainable) {
        t.ensure_autograd_meta();
        t.autograd_meta()->requires_grad = true;
        t.autograd_meta()->is_leaf = true;
    }
    param->tensor = std::move(t);
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::shared_ptr<Module> read_dense(TokenCursor& cursor) {
    int64_t in = 0, out = 0;
    int bias = 1;
    std::string activation = "none";
    std::string token;
    while (cursor.next(token)) {
        if (token.size() < 3) continue;
        if (starts_with(token, "in=")) {
            in = std::stoll(token.substr(3));
        } else if (starts_with(token, "out=")) {
            out = std::stoll(token.substr(4));
        } else if (starts_with(token, "bias=")) {
            bias = std::stoi(token.substr(5));
        } else if (starts_with(token, "activation=")) {
            activation = token.substr(11);
            break;
        }
    }
    auto layer = std::make_shared<Dense>(in, out, bias != 0, activation);
    if (cursor.peek(token) && token == "WEIGHTS") {
        cursor.skip_peeked();
        load_into(layer->weight, {out, in}, read_values(cursor));
    }
    if (bias != 0 && cursor.peek(token) && token == "BIAS") {
        cursor.skip_peeked();
        load_into(layer->bias, {out}, read_values(cursor));
    }
    return layer;
}

std::shared_ptr<Module> read_dropout(TokenCursor& cursor) {
    std::string token;
    double rate = 0.5;
    if (cursor.next(token) && token.size() > 4 && starts_with(token, "rate="))
        rate = std::stod(token.substr(5));
    return std::make_shared<Dropout>(rate);
}

std::shared_ptr<Module> read_layer(TokenCursor& cursor) {
    std::string kind;
    if (!cursor.next(kind)) return nullptr;
    if (kind == "Dense") return read_dense(cursor);
    if (kind == "Dropout") return read_dropout(cursor);
    if (kind == "Flatten") return std::make_shared<Flatten>(1, -1);
    if (kind == "ReLU") return std::make_shared<ReLULayer>();
    if (kind == "Sigmoid") return std::make_shared<SigmoidLayer>();
    if (kind == "Tanh") return std::make_shared<TanhLayer>();
    if (kind == "Softmax") return std::make_shared<SoftmaxLayer>(-1);
    return nullptr;
}

}  // namespace

void ModelSerializer::save_sequential(const Sequential& model, const std::string& path) {
    const std::string text = model_text(model);
    if (is_special_file(path)) {
        if (!write_checked(path, text, path))
            throw std::runtime_error("Cannot open file for saving model: " + path);
        return;
    }
    const std::string temp = temporary_path(path);
    try {
        if (!write_checked(temp, text, path))
            throw std::runtime_error("Cannot open file for saving model: " + path);
    } catch (...) {
        std::remove(temp.c_str());
        throw;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw std::runtime_error("Failed to write model file: " + path);
    }
}

std::shared_ptr<Sequential> ModelSerializer::load_sequential(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("Cannot open file for loading model: " + path);
    TokenCursor cursor(in);
    std::string token;
    cursor.next(token);
    if (token != kHeader)
        throw std::runtime_error("Invalid model format or magic header: " + token);
    auto model = std::make_shared<Sequential>();
    while (cursor.next(token) && token != kEnd) {
        if (token == "LAYERS") {
            std::string ignored;
            cursor.next(ignored);
        } else if (token == "LAYER") {
            model->add(read_layer(cursor));
        }
    }
    return model;
}

}  // namespace quorvel
