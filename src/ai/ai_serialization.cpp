// Writing (a buffered writer that reserves the file's blocks, per-layer records, the shared
// replace of the file), then reading (the bounds, a buffered token cursor that knows
// the line of its last token, and the reader that holds each record to the form the writer
// gives it, value lists read straight into tensors). The number text itself is in
// ai/model_number_text.
#include "ai/ai_serialization.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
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
#include "platform/file_replace.h"
#include "tensor/autograd.h"
#include "tensor/cpu_kernels.h"

namespace quorvel {

namespace {

constexpr const char* kHeader = "QVMODEL_V1";
constexpr const char* kEnd = "QVMODEL_END";

// The model text goes out in writes of this size: one write call per mebibyte. Larger writes
// let the page cache take large pages for the file, which where the host backs a virtual
// machine's memory lazily come from untouched memory and cost more than small recycled ones.
constexpr size_t kWriteBytes = size_t{1} << 20;
// Weights are formatted, or widened to doubles, this many at a time on their way out.
constexpr size_t kValueBlock = 1024;
// Room past a whole write for the most that one step appends (a block of formatted weights),
// so that no step waits for a write: what runs past the write moves to the front after it.
constexpr size_t kWriteSpillBytes = kValueBlock * (kModelRealChars + 1);

// A buffered writer over one file; `ok` turns false at the first failed write or close.
class ModelWriter {
  public:
    explicit ModelWriter(const std::string& target)
        : file_(std::fopen(target.c_str(), "wb")),
          // From the host storage, which keeps the block resident for the next save.
          block_(CPUTensorBackend::instance().allocate(kWriteBytes + kWriteSpillBytes)),
          buffer_(static_cast<char*>(block_.get())) {
        // The buffer here is the only one: stdio's own would copy every byte once more.
        if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
        if (!file_) error_ = errno;
    }
    ~ModelWriter() {
        if (file_) std::fclose(file_);
    }
    ModelWriter(const ModelWriter&) = delete;
    ModelWriter& operator=(const ModelWriter&) = delete;

    bool opened() const { return file_ != nullptr; }
    // The system's cause of the first failure.
    std::string cause() const { return std::strerror(error_ != 0 ? error_ : EIO); }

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
            const size_t n = std::min(part.size(), kWriteBytes - used_);
            std::memcpy(buffer_ + used_, part.data(), n);
            used_ += n;
            part.remove_prefix(n);
            write_whole();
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
        char* at = buffer_ + used_;
        if (spaced) *at++ = ' ';
        used_ = static_cast<size_t>(format_model_real(value, at) - buffer_);
        write_whole();
    }
    // Float32 elements each after a space, the same text as for them widened; at most
    // kValueBlock of them.
    void floats(const float* values, size_t count) {
        used_ =
            static_cast<size_t>(format_model_float_list(values, count, buffer_ + used_) - buffer_);
        write_whole();
    }
    // Writes what is buffered and closes the file; false when any write or the close failed.
    bool finish() {
        drain();
        if (reserved_ && ftruncate(fileno(file_), static_cast<off_t>(written_)) != 0) failed();
        std::FILE* file = file_;
        file_ = nullptr;
        if (std::fclose(file) != 0) failed();
        return ok_;
    }

  private:
    // Less than a whole write is buffered between the steps.
    void write_whole() {
        if (used_ < kWriteBytes) return;
        put(kWriteBytes);
        used_ -= kWriteBytes;
        std::memmove(buffer_, buffer_ + kWriteBytes, used_);
    }
    void drain() {
        put(used_);
        used_ = 0;
    }
    void put(size_t bytes) {
        if (bytes != 0 && std::fwrite(buffer_, 1, bytes, file_) != bytes) failed();
        written_ += bytes;
    }

    std::FILE* file_;
    std::shared_ptr<void> block_;
    char* buffer_;
    size_t used_ = 0;
    uint64_t written_ = 0;
    bool reserved_ = false;
    bool ok_ = true;
    int error_ = 0;

    void failed() {
        if (ok_) error_ = errno;
        ok_ = false;
    }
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

// Nesting deeper than this is refused by the writer and the reader: far beyond any model a
// person builds, and the reader's recursion stays well within the stack.
constexpr int kMaxModelNesting = 1000;

// The entries of a layer list that are written, every one but null ones.
uint64_t written_layers(const Sequential& model) {
    return static_cast<uint64_t>(
        std::count_if(model.layers.begin(), model.layers.end(), [](const auto& l) { return l; }));
}

// The record of a layer kind without settings, its kind's word alone; null for other kinds.
const char* plain_record(const Module* layer) {
    if (dynamic_cast<const Flatten*>(layer)) return "LAYER Flatten\n";
    if (dynamic_cast<const ReLULayer*>(layer)) return "LAYER ReLU\n";
    if (dynamic_cast<const SigmoidLayer*>(layer)) return "LAYER Sigmoid\n";
    if (dynamic_cast<const TanhLayer*>(layer)) return "LAYER Tanh\n";
    if (dynamic_cast<const SoftmaxLayer*>(layer)) return "LAYER Softmax\n";
    return nullptr;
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
    } else if (const char* record = plain_record(layer)) {
        out.text(record);
    } else if (auto* inner = dynamic_cast<const Sequential*>(layer)) {
        out.text("LAYER Sequential layers=");
        out.integer(static_cast<long long>(written_layers(*inner)));
        out.text("\n");
        for (const auto& each : inner->layers)
            if (each) write_layer(out, each.get());
    }
}

// True when the path names something that is not a regular file (a device such as
// /dev/full): it is written in place, since renaming over it would replace the device.
bool is_special_file(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// At least the length of the model's text: the longest number text and a space per value,
// and room for each layer's line. Refuses, naming `path`, what the file has no form for, so
// that every model written loads as itself: a layer of another kind, an activation the reader
// does not know, a dense layer not yet sized, models nested deeper than the reader reads.
uint64_t checked_text_bound(const Sequential& model, const std::string& path, int depth = 0) {
    const auto refuse = [&](const std::string& reason) {
        throw std::runtime_error("Cannot save model to " + path + ": " + reason);
    };
    if (depth > kMaxModelNesting)
        refuse("models are nested more than " + std::to_string(kMaxModelNesting) + " deep");
    uint64_t bytes = 64;
    for (const auto& layer : model.layers) {
        if (!layer) continue;
        bytes += 128;
        if (auto* d = dynamic_cast<const Dense*>(layer.get())) {
            if (!activation_named(d->activation)) refuse(unknown_activation_message(d->activation));
            // Its input size, and so its weights, come from the first data it meets: a file
            // without them would load as a model that predicts something else.
            if (!d->weight)
                refuse("a Dense layer of " + std::to_string(d->out_features) +
                       " units has no weights yet, as it has not met data; run the model on "
                       "data first (predict or fit), then save it");
            bytes += d->activation.size();
            for (const auto& param : d->params)
                bytes += 32 + param->tensor.numel() * (kModelRealTextChars + 1);
        } else if (auto* inner = dynamic_cast<const Sequential*>(layer.get())) {
            bytes += checked_text_bound(*inner, path, depth + 1);
        } else if (!dynamic_cast<const Dropout*>(layer.get()) && !plain_record(layer.get())) {
            refuse("a layer of kind " + layer->type_name() + " has no form in the model file");
        }
    }
    return bytes;
}

// Writes the model's text, at most `bound` bytes, to `target` in one pass; throws, naming
// `shown_path` and the cause, when opening or writing fails. `reserve` when the target is a
// fresh regular file.
void write_model(const Sequential& model, uint64_t bound, const std::string& target,
                 const std::string& shown_path, bool reserve) {
    ModelWriter out(target);
    if (!out.opened())
        throw std::runtime_error("Cannot open file for saving model: " + shown_path + ": " +
                                 out.cause());
    if (reserve) out.reserve(bound);
    out.text(kHeader);
    out.text("\nLAYERS ");
    out.integer(static_cast<long long>(written_layers(model)));
    out.text("\n");
    for (const auto& layer : model.layers)
        if (layer) write_layer(out, layer.get());
    out.text(kEnd);
    out.text("\n");
    if (!out.finish())
        throw std::runtime_error("Failed to write model file: " + shown_path + ": " + out.cause());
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
// A refused token is shown up to this many bytes in the message; a longer one is cut.
constexpr size_t kShownTokenBytes = 40;

// The line feeds in [from, to).
uint64_t count_line_feeds(const char* from, const char* to) {
    return static_cast<uint64_t>(std::count(from, to, '\n'));
}

// White-space separated tokens of a file, read through a buffer. Every token handed out has
// kModelTokenLead readable bytes before it, for the in-place number reader. The cursor knows
// where the last token it handed out starts and so its line, which only a refused file asks
// for: a regular file's line feeds before it are counted then, from the file; those of a file
// that cannot be read twice (a pipe, a device) a chunk at a time, as each chunk is left.
class TokenCursor {
  public:
    TokenCursor(std::FILE* file, const std::string& path)
        : file_(file), path_(path), chunk_(kModelTokenLead + kReadChunkBytes) {
        struct stat info;
        count_as_read_ = fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode);
    }
    // The next token, valid until the next call on the cursor; false at the file's end.
    bool next_view(std::string_view& token) { return read_token(token); }
    // Up to `n` numbers read at once into `out` where the buffer holds a run of them in the
    // writer's form (see read_model_float_run); returns how many, 0 where the next token must
    // be read on its own.
    size_t float_run(float* out, size_t n) {
        while (begin_ < end_ && is_space(data()[begin_])) ++begin_;
        const char* at = data() + begin_;
        const size_t got = read_model_float_run(at, data() + end_, out, n);
        begin_ = static_cast<size_t>(at - data());
        // The last number read ends on the byte before `at`.
        if (got != 0) mark(begin_ - 1);
        return got;
    }
    // The line, from 1, of the last token handed out (of the first line before any).
    uint64_t line() const {
        if (!count_as_read_) return feeds_in_file_before(mark_) + 1;
        if (mark_ < chunk_start_) return mark_line_;
        return feeds_before_chunk_ + feeds_in_chunk_before(mark_) + 1;
    }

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

    // The token whose line `line` tells starts at `at` in the chunk.
    void mark(size_t at) {
        mark_ = chunk_start_ + at;
    }

    uint64_t feeds_in_chunk_before(uint64_t offset) const {
        return count_line_feeds(data(), data() + (offset - chunk_start_));
    }
    // The line feeds of the file's first `offset` bytes, read again; 0 where it cannot be.
    uint64_t feeds_in_file_before(uint64_t offset) const {
        std::vector<char> block(kReadChunkBytes);
        uint64_t feeds = 0;
        for (uint64_t at = 0; at < offset;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), offset - at));
            const ssize_t got = pread(fileno(file_), block.data(), want, static_cast<off_t>(at));
            if (got <= 0) break;
            feeds += count_line_feeds(block.data(), block.data() + got);
            at += static_cast<uint64_t>(got);
        }
        return feeds;
    }

    bool refill() {
        if (at_end_) return false;
        if (count_as_read_) {
            // The chunk is left: the mark's line is kept if it lies here.
            if (mark_ >= chunk_start_) mark_line_ = line();
            feeds_before_chunk_ += count_line_feeds(data(), data() + end_);
        }
        chunk_start_ += end_;
        const size_t got = std::fread(data(), 1, kReadChunkBytes, file_);
        if (got == 0) {
            at_end_ = true;
            end_ = begin_ = 0;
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
        mark(begin_);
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
    // A token gathered across refills, after a lead.
    std::string spill_;
    // Where in the file the chunk and the last token handed out start. Where line feeds are
    // counted as the file is read: those before the chunk, and the mark's line once its chunk
    // was left.
    uint64_t chunk_start_ = 0;
    uint64_t mark_ = 0;
    bool count_as_read_ = false;
    uint64_t feeds_before_chunk_ = 0;
    uint64_t mark_line_ = 0;
};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The whole text as a decimal integer, as the writer writes sizes and counts.
template <typename Int>
bool parse_integer(std::string_view text, Int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Reads a model file's records in order, each held to the form the writer gives it; the first
// departure from it, the file's end before "QVMODEL_END" included, fails with the file's name
// and the line, and nothing is loaded. The current token is the one the next step looks at.
class ModelReader {
  public:
    ModelReader(std::FILE* file, const std::string& path) : cursor_(file, path), path_(path) {}

    std::shared_ptr<Sequential> read() {
        advance();
        if (ended_ || token_ != kHeader) {
            throw std::runtime_error("Invalid model format or magic header: " +
                                     std::string(ended_ ? std::string_view() : token_));
        }
        advance();
        if (!is("LAYERS")) refuse("LAYERS and the layer count");
        advance();
        uint64_t counted = 0;
        if (ended_ || !parse_integer(token_, counted)) refuse("the layer count");
        advance();
        auto model = std::make_shared<Sequential>();
        uint64_t records = 0;
        while (!is(kEnd)) {
            if (!is("LAYER")) refuse("LAYER or QVMODEL_END");
            if (records == counted)
                refuse("QVMODEL_END after the " + std::to_string(counted) +
                       " layers that LAYERS counts");
            advance();
            model->add(read_layer());
            ++records;
        }
        if (records != counted) refuse(layer_of(records, counted, "LAYERS"));
        advance();
        if (!ended_) refuse("nothing after QVMODEL_END");
        return model;
    }

  private:
    void advance() { ended_ = !cursor_.next_view(token_); }
    bool is(std::string_view word) const { return !ended_ && token_ == word; }

    // What the reader expected and what it found instead, at the current token's line.
    [[noreturn]] void refuse(const std::string& expected) const {
        std::string found = "the end of the file";
        if (!ended_) {
            found = "'" + std::string(token_.substr(0, kShownTokenBytes)) +
                    (token_.size() > kShownTokenBytes ? "...'" : "'");
        }
        fail("expected " + expected + ", found " + found);
    }
    [[noreturn]] void fail(const std::string& reason) const {
        throw std::runtime_error("Model file " + path_ + ", line " +
                                 std::to_string(cursor_.line()) + ": " + reason);
    }

    // The current token as `key` and an integer, then the next one.
    int64_t integer_setting(std::string_view key) {
        int64_t value = 0;
        if (ended_ || !starts_with(token_, key) || !parse_integer(token_.substr(key.size()), value))
            refuse(std::string(key) + " and an integer");
        advance();
        return value;
    }

    static std::string values_of(uint64_t count, const char* what) {
        std::string text = " ";
        text.append(std::to_string(count)).append(" ").append(what).append(" values");
        return text;
    }

    // The current token as `label` and a count that must be `count`, then `count` reals,
    // stored at `out` as float32 elements unless it is null; moves past them.
    void read_values(const char* label, const char* what, uint64_t count, float* out) {
        if (!is(label)) refuse(std::string(label) + " and the" + values_of(count, what));
        advance();
        uint64_t listed = 0;
        if (ended_ || !parse_integer(token_, listed) || listed != count)
            refuse("the count of the" + values_of(count, what));
        float dropped;
        for (uint64_t i = 0; i < count; ++i) {
            if (out) {
                i += cursor_.float_run(out + i, static_cast<size_t>(count - i));
                if (i == count) break;
            }
            advance();
            if (ended_ || !parse_model_float_in_place(token_, out ? out[i] : dropped))
                refuse(std::string(what) + " value " + std::to_string(i + 1) + " of " +
                       std::to_string(count));
        }
        advance();
    }

    // A float32 CPU tensor of `shape`; one that cannot be made fails at the current line.
    Tensor tensor_for(std::vector<int64_t> shape) const {
        try {
            return Tensor::uninitialized(shape, DType::Float32, Device::CPU);
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }

    std::shared_ptr<Module> read_dense() {
        const int64_t in = integer_setting("in=");
        const int64_t out = integer_setting("out=");
        if (!is("bias=1") && !is("bias=0")) refuse("bias=1 or bias=0");
        const bool bias = is("bias=1");
        advance();
        if (ended_ || !starts_with(token_, "activation=")) refuse("activation= and its name");
        const std::string activation(token_.substr(11));
        if (!activation_named(activation)) fail(unknown_activation_message(activation));
        const bool sized = in > 0 && out > 0;
        Tensor w = sized ? tensor_for({out, in}) : Tensor();
        Tensor b = sized && bias ? tensor_for({out}) : Tensor();
        advance();
        if (sized) {
            read_values("WEIGHTS", "weight", w.numel(), static_cast<float*>(w.host_data()));
            if (bias) read_values("BIAS", "bias", b.numel(), static_cast<float*>(b.host_data()));
            auto layer = std::make_shared<Dense>(0, out, bias, activation);
            layer->install_weights(in, std::move(w), std::move(b));
            return layer;
        }
        // A layer that takes its input size from its first batch and never ran has no
        // weights; one with no outputs or no inputs has lists of no weights, which it drops.
        if (in >= 0 && out >= 0 && is("WEIGHTS")) {
            read_values("WEIGHTS", "weight", 0, nullptr);
            if (bias) read_values("BIAS", "bias", static_cast<uint64_t>(out), nullptr);
        }
        return std::make_shared<Dense>(in, out, bias, activation);
    }

    std::shared_ptr<Module> read_dropout() {
        double rate = 0;
        if (ended_ || !starts_with(token_, "rate=") || !parse_model_real(token_.substr(5), rate))
            refuse("rate= and a number");
        if (!Dropout::accepts_rate(rate))
            fail(std::string("Dropout rate must be ") + Dropout::kRateTakes + ", found '" +
                 std::string(token_.substr(0, kShownTokenBytes)) + "'");
        advance();
        return std::make_shared<Dropout>(rate);
    }

    static std::string layer_of(uint64_t read, uint64_t counted, const char* counter) {
        return "layer " + std::to_string(read + 1) + " of the " + std::to_string(counted) +
               " that " + counter + " counts";
    }

    // A model used as a layer: its count, then that many records.
    std::shared_ptr<Module> read_sequential() {
        int64_t counted = 0;
        if (ended_ || !starts_with(token_, "layers=") ||
            !parse_integer(token_.substr(7), counted) || counted < 0)
            refuse("layers= and a count");
        if (depth_ == kMaxModelNesting)
            fail("models are nested more than " + std::to_string(kMaxModelNesting) + " deep");
        advance();
        ++depth_;
        auto model = std::make_shared<Sequential>();
        for (int64_t i = 0; i < counted; ++i) {
            if (!is("LAYER"))
                refuse(
                    layer_of(static_cast<uint64_t>(i), static_cast<uint64_t>(counted), "layers="));
            advance();
            model->add(read_layer());
        }
        --depth_;
        return model;
    }

    // The record after "LAYER", from its kind on; moves past it.
    std::shared_ptr<Module> read_layer() {
        const std::string kind(ended_ ? std::string_view() : token_);
        if (kind == "Dense") return advance(), read_dense();
        if (kind == "Dropout") return advance(), read_dropout();
        if (kind == "Sequential") return advance(), read_sequential();
        std::shared_ptr<Module> layer;
        if (kind == "Flatten") layer = std::make_shared<Flatten>(1, -1);
        if (kind == "ReLU") layer = std::make_shared<ReLULayer>();
        if (kind == "Sigmoid") layer = std::make_shared<SigmoidLayer>();
        if (kind == "Tanh") layer = std::make_shared<TanhLayer>();
        if (kind == "Softmax") layer = std::make_shared<SoftmaxLayer>(-1);
        if (!layer)
            refuse(
                "a layer kind (Dense, Dropout, Flatten, ReLU, Sigmoid, Tanh, Softmax or "
                "Sequential)");
        advance();
        return layer;
    }

    TokenCursor cursor_;
    const std::string& path_;
    std::string_view token_;
    bool ended_ = false;
    // How many nested models the record being read lies in.
    int depth_ = 0;
};

}  // namespace

void ModelSerializer::save_sequential(const Sequential& model, const std::string& path) {
    const uint64_t bound = checked_text_bound(model, path);
    if (is_special_file(path)) return write_model(model, bound, path, path, false);
    // The text goes to a fresh file beside the model file, which the shared replace puts in its
    // place: links, permissions, owner and other names of the earlier file stay.
    // A failed write leaves the temporary to its holder, which removes it.
    std::string why;
    std::optional<Temporary> temp = reserve_file_beside(path, &why);
    if (!temp) throw std::runtime_error("Cannot open file for saving model: " + path + ": " + why);
    write_model(model, bound, temp->path().string(), path, true);
    if (!move_into_place(*temp, path, &why))
        throw std::runtime_error("Failed to write model file: " + path + ": " + why);
}

std::shared_ptr<Sequential> ModelSerializer::load_sequential(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) throw std::runtime_error("Cannot open file for loading model: " + path);
    return ModelReader(file.get(), path).read();
}

}  // namespace quorvel
