// Writing (a buffered writer with the number format, per-layer records, the temporary file and
// its checked rename), then reading (the bounds, a buffered token cursor, the dense and dropout
// records, the record loop).
#include "ai/ai_serialization.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ai/ai_model.h"
#include "tensor/autograd.h"

namespace quorvel {

namespace {

constexpr const char* kHeader = "QVMODEL_V1";
constexpr const char* kEnd = "QVMODEL_END";

// The model text goes out through a buffer of this size: one write call per mebibyte.
constexpr size_t kWriteBufferBytes = size_t{1} << 20;

// A buffered writer over one file; `ok` turns false at the first failed write or close.
class ModelWriter {
  public:
    explicit ModelWriter(const std::string& target) : file_(std::fopen(target.c_str(), "wb")) {
        // The buffer here is the only one: stdio's own would copy every byte once more.
        if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
        buffer_.reserve(kWriteBufferBytes);
    }
    ~ModelWriter() {
        if (file_) std::fclose(file_);
    }
    ModelWriter(const ModelWriter&) = delete;
    ModelWriter& operator=(const ModelWriter&) = delete;

    bool opened() const { return file_ != nullptr; }

    void text(std::string_view part) {
        if (buffer_.size() + part.size() > kWriteBufferBytes) drain();
        buffer_.append(part);
    }
    void integer(long long value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text(std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    // Seventeen significant digits in the general form give every double back exactly;
    // non-finite values come out as nan, -nan, inf and -inf, which the reader accepts.
    void real(double value) {
        char digits[32];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 17)
                .ptr;
        text(std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    // Writes what is buffered and closes the file; false when any write or the close failed.
    bool finish() {
        drain();
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) ok_ = false;
        return ok_;
    }

  private:
    void drain() {
        if (!buffer_.empty() &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            ok_ = false;
        }
        buffer_.clear();
    }

    std::FILE* file_;
    std::string buffer_;
    bool ok_ = true;
};

void write_values(ModelWriter& out, const char* label, const Tensor& tensor) {
    const std::vector<double> values = tensor.to_vector();
    out.text(label);
    out.text(" ");
    out.integer(static_cast<long long>(values.size()));
    for (double v : values) {
        out.text(" ");
        out.real(v);
    }
    out.text("\n");
}

void write_layer(ModelWriter& out, const Module* layer) {
    if (auto* d = dynamic_cast<const Dense*>(layer)) {
        out.text("LAYER Dense in=");
        out.integer(d->in_features);
        out.text(" out=");
        out.integer(d->out_features);
        out.text(d->has_bias ? " bias=1 activation=" : " bias=0 activation=");
        out.text(d->activation);
        out.text("\n");
        if (d->weight) write_values(out, "WEIGHTS", d->weight->tensor);
        if (d->has_bias && d->bias) write_values(out, "BIAS", d->bias->tensor);
    } else if (auto* dr = dynamic_cast<const Dropout*>(layer)) {
        out.text("LAYER Dropout rate=");
        out.real(dr->rate);
        out.text("\n");
    } else if (dynamic_cast<const Flatten*>(layer)) {
        out.text("LAYER Flatten\n");
    } else if (dynamic_cast<const ReLULayer*>(layer)) {
        out.text("LAYER ReLU\n");
    } else if (dynamic_cast<const SigmoidLayer*>(layer)) {
        out.text("LAYER Sigmoid\n");
    } else if (dynamic_cast<const TanhLayer*>(layer)) {
        out.text("LAYER Tanh\n");
    } else if (dynamic_cast<const SoftmaxLayer*>(layer)) {
        out.text("LAYER Softmax\n");
    }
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

// Writes the model's text to `target` in one pass; false when opening fails, throws when
// writing fails.
bool write_model(const Sequential& model, const std::string& target,
                 const std::string& shown_path) {
    ModelWriter out(target);
    if (!out.opened()) return false;
    out.text(kHeader);
    out.text("\nLAYERS ");
    out.integer(static_cast<long long>(model.layers.size()));
    out.text("\n");
    for (const auto& layer : model.layers) write_layer(out, layer.get());
    out.text(kEnd);
    out.text("\n");
    if (!out.finish()) throw std::runtime_error("Failed to write model file: " + shown_path);
    return true;
}

// ---- reading -----------------------------------------------------------------------------

// Bounds of what a model file may hold, so that a file without end (a device such as
// /dev/zero) stops with an error: the whole file, as for a script's text reads, and one token,
// far beyond any number or setting the writer produces.
constexpr uint64_t kMaxModelFileBytes = uint64_t{1} << 30;
constexpr size_t kMaxTokenBytes = size_t{1} << 20;
// The file is read this many bytes at a time.
constexpr size_t kReadChunkBytes = size_t{1} << 16;

// White-space separated tokens of a file, read through a buffer, with one token of
// look-ahead; `failed` marks the end of reading, as a stream's failed state does.
class TokenCursor {
  public:
    TokenCursor(std::FILE* file, const std::string& path)
        : file_(file), path_(path), chunk_(kReadChunkBytes) {}
    bool next(std::string& token) {
        if (has_peeked_) {
            has_peeked_ = false;
            token = std::move(peeked_);
            return true;
        }
        if (failed || !read_token(token)) {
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
    // The white space of the classic locale, which stream extraction skips.
    static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    bool refill() {
        if (at_end_) return false;
        const size_t got = std::fread(chunk_.data(), 1, chunk_.size(), file_);
        if (got == 0) {
            at_end_ = true;
            return false;
        }
        consumed_ += got;
        if (consumed_ > kMaxModelFileBytes) {
            throw std::runtime_error("Model file is larger than " +
                                     std::to_string(kMaxModelFileBytes) + " bytes: " + path_);
        }
        begin_ = 0;
        end_ = got;
        return true;
    }

    bool read_token(std::string& token) {
        token.clear();
        for (;;) {
            while (begin_ < end_ && is_space(chunk_[begin_])) ++begin_;
            if (begin_ < end_) break;
            if (!refill()) return false;
        }
        for (;;) {
            size_t stop = begin_;
            while (stop < end_ && !is_space(chunk_[stop])) ++stop;
            if (token.size() + (stop - begin_) > kMaxTokenBytes) {
                throw std::runtime_error("Model file holds a token longer than " +
                                         std::to_string(kMaxTokenBytes) + " bytes: " + path_);
            }
            token.append(chunk_.data() + begin_, stop - begin_);
            begin_ = stop;
            if (begin_ < end_ || !refill()) return true;
        }
    }

    std::FILE* file_;
    const std::string& path_;
    std::vector<char> chunk_;
    size_t begin_ = 0;
    size_t end_ = 0;
    uint64_t consumed_ = 0;
    bool at_end_ = false;
    std::string peeked_;
    bool has_peeked_ = false;
};

// The whole token as a real number. Plain decimal forms take the quick exact parse; the rest
// (a leading plus, hexadecimal, nan and inf) the C library's, which also rounds exactly.
bool parse_whole(const std::string& token, double& value) {
    if (token.empty()) return false;
    const char* first = token.data();
    const char* last = first + token.size();
    const char lead = token[0] == '-' && token.size() > 1 ? token[1] : token[0];
    if ((lead >= '0' && lead <= '9') || lead == '.') {
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc() && end == last) return true;
    }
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
    // Weights that follow replace a sized layer's initial ones whole, so none are drawn.
    if (in > 0 && out > 0 && cursor.peek(token) && token == "WEIGHTS") {
        cursor.skip_peeked();
        Tensor w({out, in}, read_values(cursor), DType::Float32, Device::CPU);
        std::vector<double> biases;
        if (bias != 0 && cursor.peek(token) && token == "BIAS") {
            cursor.skip_peeked();
            biases = read_values(cursor);
        }
        auto layer = std::make_shared<Dense>(0, out, bias != 0, activation);
        layer->install_weights(in, std::move(w),
                               Tensor({out}, biases, DType::Float32, Device::CPU));
        return layer;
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
    if (is_special_file(path)) {
        if (!write_model(model, path, path))
            throw std::runtime_error("Cannot open file for saving model: " + path);
        return;
    }
    const std::string temp = temporary_path(path);
    try {
        if (!write_model(model, temp, path))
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
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) throw std::runtime_error("Cannot open file for loading model: " + path);
    TokenCursor cursor(file.get(), path);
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
