// Writing (a buffered writer that reserves the file's blocks, per-layer records, the temporary
// file and its checked rename), then reading (the bounds, a buffered token cursor, value lists
// read straight into tensors, the dense and dropout records, the record loop). The number text
// itself is in ai/model_number_text.
#include "ai/ai_serialization.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ai/ai_model.h"
#include "ai/model_number_text.h"
#include "tensor/autograd.h"
#include "tensor/cpu_kernels.h"

namespace quorvel {

namespace {

constexpr const char* kHeader = "QVMODEL_V1";
constexpr const char* kEnd = "QVMODEL_END";

// The model text goes out through a buffer of this size: one write call per mebibyte.
constexpr size_t kWriteBufferBytes = size_t{1} << 20;
// Weights are formatted, or widened to doubles, this many at a time on their way out.
constexpr size_t kValueBlock = 1024;

// A buffered writer over one file; `ok` turns false at the first failed write or close.
class ModelWriter {
  public:
    explicit ModelWriter(const std::string& target)
        : file_(std::fopen(target.c_str(), "wb")), buffer_(new char[kWriteBufferBytes]) {
        // The buffer here is the only one: stdio's own would copy every byte once more.
        if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    ~ModelWriter() {
        if (file_) std::fclose(file_);
    }
    ModelWriter(const ModelWriter&) = delete;
    ModelWriter& operator=(const ModelWriter&) = delete;

    bool opened() const { return file_ != nullptr; }

    // Reserves the file's blocks for about `bytes` of text; the file is cut to what was written
    // when it is finished. File systems that allocate blocks late write a file out when it is
    // renamed over an older one, holding up the rename until its whole text is on the disk,
    // unless its blocks are already reserved. Nothing is reserved past the process's
    // file-size limit, nor where the file system cannot reserve.
    void reserve(uint64_t bytes) {
#ifdef __linux__
        rlimit limit;
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
            (limit.rlim_cur != RLIM_INFINITY && bytes > limit.rlim_cur))
            return;
        reserved_ = fallocate(fileno(file_), 0, 0, static_cast<off_t>(bytes)) == 0;
#else
        (void)bytes;
#endif
    }

    void text(std::string_view part) {
        while (!part.empty()) {
            if (used_ == kWriteBufferBytes) drain();
            const size_t n = std::min(part.size(), kWriteBufferBytes - used_);
            std::memcpy(buffer_.get() + used_, part.data(), n);
            used_ += n;
            part.remove_prefix(n);
        }
    }
    void integer(long long value) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        text(std::string_view(digits, static_cast<size_t>(end - digits)));
    }
    // A space when `spaced`, then the value in the seventeen-digit general form, which gives
    // every double back exactly; non-finite values come out as nan, -nan, inf and -inf.
    void real(double value, bool spaced = false) {
        char* at = room_for_real(spaced);
        used_ = static_cast<size_t>(format_model_real(value, at) - buffer_.get());
    }
    // Float32 elements each after a space, the same text as for them widened; at most
    // kValueBlock of them.
    void floats(const float* values, size_t count) {
        if (kWriteBufferBytes - used_ < count * (kModelRealChars + 1)) drain();
        used_ = static_cast<size_t>(format_model_float_list(values, count, buffer_.get() + used_) -
                                    buffer_.get());
    }
    // Writes what is buffered and closes the file; false when any write or the close failed.
    bool finish() {
        drain();
        if (reserved_ && ftruncate(fileno(file_), static_cast<off_t>(written_)) != 0) ok_ = false;
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) ok_ = false;
        return ok_;
    }

  private:
    char* room_for_real(bool spaced) {
        if (kWriteBufferBytes - used_ < kModelRealChars + 1) drain();
        char* at = buffer_.get() + used_;
        if (spaced) *at++ = ' ';
        return at;
    }
    void drain() {
        if (used_ != 0 && std::fwrite(buffer_.get(), 1, used_, file_) != used_) ok_ = false;
        written_ += used_;
        used_ = 0;
    }

    std::FILE* file_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    uint64_t written_ = 0;
    bool reserved_ = false;
    bool ok_ = true;
};

// The tensor's elements in flat order, as its flat reads give them, a block at a time.
void write_values(ModelWriter& out, const char* label, const Tensor& tensor) {
    const size_t count = tensor.numel();
    out.text(label);
    out.text(" ");
    out.integer(static_cast<long long>(count));
    const void* data = tensor.host_data();
    if (tensor.dtype() == DType::Float32) {
        const float* values = static_cast<const float*>(data);
        for (size_t done = 0; done < count; done += kValueBlock)
            out.floats(values + done, std::min(kValueBlock, count - done));
        out.text("\n");
        return;
    }
    double block[kValueBlock];
    for (size_t done = 0; done < count; done += kValueBlock) {
        const size_t n = std::min(kValueBlock, count - done);
        cpu_kernels::load(data, tensor.dtype(), done, n, block);
        for (size_t i = 0; i < n; ++i) out.real(block[i], true);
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

// At least the length of the model's text: the longest number text and a space per value,
// and room for each layer's line.
uint64_t text_bound(const Sequential& model) {
    uint64_t bytes = 64;
    for (const auto& layer : model.layers) {
        bytes += 128;
        if (auto* d = dynamic_cast<const Dense*>(layer.get())) {
            bytes += d->activation.size();
            for (const auto& param : d->params)
                bytes += 32 + param->tensor.numel() * (kModelRealTextChars + 1);
        }
    }
    return bytes;
}

// Writes the model's text to `target` in one pass; false when opening fails, throws when
// writing fails. `reserve` when the target is a fresh regular file.
bool write_model(const Sequential& model, const std::string& target, const std::string& shown_path,
                 bool reserve) {
    ModelWriter out(target);
    if (!out.opened()) return false;
    if (reserve) out.reserve(text_bound(model));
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
// The file is read this many bytes at a time: the few tokens at a chunk's end are read one by
// one, which at 64 KiB cost a tenth of a large load, and a chunk still stays in the core's cache.
constexpr size_t kReadChunkBytes = size_t{1} << 17;

// White-space separated tokens of a file, read through a buffer, with one token of
// look-ahead; `failed` marks the end of reading, as a stream's failed state does. Every token
// handed out has kModelTokenLead readable bytes before it, for the in-place number reader.
class TokenCursor {
  public:
    TokenCursor(std::FILE* file, const std::string& path)
        : file_(file), path_(path), chunk_(kModelTokenLead + kReadChunkBytes) {}
    // The next token, valid until the next call on the cursor.
    bool next_view(std::string_view& token) {
        if (has_peeked_) {
            has_peeked_ = false;
            token = std::string_view(peeked_).substr(kModelTokenLead);
            return true;
        }
        if (failed || !read_token(token)) {
            failed = true;
            return false;
        }
        return true;
    }
    bool next(std::string& token) {
        std::string_view view;
        if (!next_view(view)) return false;
        token.assign(view);
        return true;
    }
    bool peek(std::string& token) {
        if (!has_peeked_) {
            std::string_view view;
            if (!next_view(view)) return false;
            peeked_.assign(kModelTokenLead, ' ').append(view);
            has_peeked_ = true;
        }
        token = peeked_.substr(kModelTokenLead);
        return true;
    }
    void skip_peeked() { has_peeked_ = false; }
    // Up to `n` numbers read at once into `out` where the buffer holds a run of them in the
    // writer's form (see read_model_float_run); returns how many, 0 where the next token must
    // be read on its own.
    size_t float_run(float* out, size_t n) {
        if (has_peeked_ || failed) return 0;
        while (begin_ < end_ && is_space(data()[begin_])) ++begin_;
        const char* at = data() + begin_;
        const size_t got = read_model_float_run(at, data() + end_, out, n);
        begin_ = static_cast<size_t>(at - data());
        return got;
    }

    bool failed = false;

  private:
    // The white space of the classic locale, which stream extraction skips.
    static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    // The end of the token that starts at `from`: the first white space, or the buffer's end.
    // Bytes up to the blank are found sixteen at a time; the rest are printable.
    size_t token_end(size_t from) const {
        const char* at = data() + from;
        const char* stop = data() + end_;
        for (;;) {
#ifdef __SSE2__
            const __m128i blank = _mm_set1_epi8(' ');
            while (stop - at >= 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                const __m128i low =
                    _mm_cmpeq_epi8(_mm_subs_epu8(bytes, blank), _mm_setzero_si128());
                const int mask = _mm_movemask_epi8(low);
                if (mask != 0) {
                    at += __builtin_ctz(static_cast<unsigned>(mask));
                    break;
                }
                at += 16;
            }
#endif
            while (at<stop&& static_cast<unsigned char>(*at)> ' ') ++at;
            if (at == stop || is_space(*at)) return static_cast<size_t>(at - data());
            ++at;
        }
    }

    bool refill() {
        if (at_end_) return false;
        const size_t got = std::fread(data(), 1, kReadChunkBytes, file_);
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

    // A token inside the buffer is handed out in place; one that reaches the buffer's end is
    // gathered across refills.
    bool read_token(std::string_view& token) {
        for (;;) {
            while (begin_ < end_ && is_space(data()[begin_])) ++begin_;
            if (begin_ < end_) break;
            if (!refill()) return false;
        }
        size_t stop = token_end(begin_);
        if (stop < end_) {
            token = std::string_view(data() + begin_, stop - begin_);
            begin_ = stop;
            return true;
        }
        spill_.assign(kModelTokenLead, ' ').append(data() + begin_, stop - begin_);
        begin_ = stop;
        while (refill()) {
            stop = token_end(0);
            if (spill_.size() - kModelTokenLead + stop > kMaxTokenBytes) {
                throw std::runtime_error("Model file holds a token longer than " +
                                         std::to_string(kMaxTokenBytes) + " bytes: " + path_);
            }
            spill_.append(data(), stop);
            begin_ = stop;
            if (begin_ < end_) break;
        }
        token = std::string_view(spill_).substr(kModelTokenLead);
        return true;
    }

    // The chunk's bytes, after the lead that the number reader may read before a token.
    char* data() {
        return chunk_.data() + kModelTokenLead;
    }
    const char* data() const {
        return chunk_.data() + kModelTokenLead;
    }

    std::FILE* file_;
    const std::string& path_;
    std::vector<char> chunk_;
    size_t begin_ = 0;
    size_t end_ = 0;
    uint64_t consumed_ = 0;
    bool at_end_ = false;
    // A token gathered across refills and the token of look-ahead, each after a lead.
    std::string spill_;
    std::string peeked_;
    bool has_peeked_ = false;
};

// A count then that many reals, the first `room` of them stored at `out` as float32 elements
// (the rest are read and dropped); a token that is no number ends reading. Returns how many
// elements were stored, from the first on.
uint64_t read_values(TokenCursor& cursor, float* out, uint64_t room) {
    std::string token;
    if (!cursor.next(token)) return 0;
    char* end = nullptr;
    const unsigned long long count = std::strtoull(token.c_str(), &end, 10);
    if (token.empty() || token[0] == '-' || *end != '\0') {
        cursor.failed = true;
        return 0;
    }
    const uint64_t stored = std::min<uint64_t>(count, room);
    std::string_view number;
    float dropped;
    for (unsigned long long i = 0; i < count; ++i) {
        if (i < stored) {
            i += cursor.float_run(out + i, static_cast<size_t>(stored - i));
            if (i == count) break;
        }
        if (!cursor.next_view(number) ||
            !parse_model_float_in_place(number, i < room ? out[i] : dropped)) {
            cursor.failed = true;
            return std::min<uint64_t>(i, stored);
        }
    }
    return stored;
}

// A float32 CPU tensor of `shape` filled from the listed values that follow, zero where none
// is read. A tensor that cannot be made fails after the list is read, so that the list's own
// errors come first.
Tensor read_tensor(TokenCursor& cursor, std::vector<int64_t> shape) {
    Tensor t;
    std::exception_ptr refused;
    try {
        t = Tensor::uninitialized(shape, DType::Float32, Device::CPU);
    } catch (...) {
        refused = std::current_exception();
    }
    float* out = static_cast<float*>(t.host_data());
    const uint64_t room = refused ? 0 : t.numel();
    const uint64_t stored = read_values(cursor, out, room);
    if (refused) std::rethrow_exception(refused);
    std::fill(out + stored, out + room, 0.0f);
    return t;
}

// Replaces a parameter's tensor by the listed values, kept trainable.
void load_into(TokenCursor& cursor, const std::shared_ptr<Parameter>& param,
               std::vector<int64_t> shape) {
    if (!param) {
        read_values(cursor, nullptr, 0);
        return;
    }
    Tensor t = read_tensor(cursor, std::move(shape));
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
        Tensor w = read_tensor(cursor, {out, in});
        Tensor b({out}, DType::Float32, Device::CPU);
        if (bias != 0 && cursor.peek(token) && token == "BIAS") {
            cursor.skip_peeked();
            b = read_tensor(cursor, {out});
        }
        auto layer = std::make_shared<Dense>(0, out, bias != 0, activation);
        layer->install_weights(in, std::move(w), std::move(b));
        return layer;
    }
    auto layer = std::make_shared<Dense>(in, out, bias != 0, activation);
    if (cursor.peek(token) && token == "WEIGHTS") {
        cursor.skip_peeked();
        load_into(cursor, layer->weight, {out, in});
    }
    if (bias != 0 && cursor.peek(token) && token == "BIAS") {
        cursor.skip_peeked();
        load_into(cursor, layer->bias, {out});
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
        if (!write_model(model, path, path, false))
            throw std::runtime_error("Cannot open file for saving model: " + path);
        return;
    }
    const std::string temp = temporary_path(path);
    try {
        if (!write_model(model, temp, path, true))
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
