// Writing (a buffered writer with the number format, per-layer records, the temporary file and
// its checked rename), then reading (the bounds, a buffered token cursor, the dense and dropout
// records, the record loop).
#include "ai/ai_serialization.h"

#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ai/ai_model.h"
#include "tensor/autograd.h"
#include "tensor/cpu_kernels.h"

namespace quorvel {

namespace {

constexpr const char* kHeader = "QVMODEL_V1";
constexpr const char* kEnd = "QVMODEL_END";

// The model text goes out through a buffer of this size: one write call per mebibyte.
constexpr size_t kWriteBufferBytes = size_t{1} << 20;
// Room for the longest number text ("-2.2250738585072014e-308") and the fixed-length copies
// that lay it out.
constexpr size_t kMaxRealChars = 40;
// Weights are widened to doubles this many at a time on their way out.
constexpr size_t kValueBlock = 1024;

// ---- the seventeen-digit general form -------------------------------------------------------
// A value v = m 2^e is scaled to the 17-digit integer D = round(v 10^s) exactly in 128-bit
// integers, which covers every float and the doubles of ordinary size; the rest (tiny and huge
// doubles, zero and the non-finite values) go to the C++ library's exact formatter, which the
// fast path matches digit for digit.

using u128 = unsigned __int128;

constexpr int kSignificant = 17;
// 5^55 is the largest power of five below 2^128.
constexpr int kMaxPow5 = 55;
constexpr uint64_t kPow10_16 = 10000000000000000ull;
constexpr uint64_t kPow10_17 = 100000000000000000ull;

struct Pow5 {
    u128 value[kMaxPow5 + 1];
    int bits[kMaxPow5 + 1];
};
constexpr Pow5 make_pow5() {
    Pow5 t{};
    u128 v = 1;
    for (int i = 0; i <= kMaxPow5; ++i) {
        t.value[i] = v;
        int b = 0;
        for (u128 x = v; x != 0; x >>= 1) ++b;
        t.bits[i] = b;
        v *= 5;
    }
    return t;
}
constexpr Pow5 kPow5 = make_pow5();

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int bit_length(u128 x) {
    const uint64_t hi = static_cast<uint64_t>(x >> 64);
    if (hi != 0) return 128 - __builtin_clzll(hi);
    const uint64_t lo = static_cast<uint64_t>(x);
    return lo == 0 ? 0 : 64 - __builtin_clzll(lo);
}

// floor(m 2^e 10^s) into `floor`, with `half` the remainder compared with one half (-1, 0
// or 1) and `inexact` set when the remainder is not zero; false when the exact product does
// not fit in 128 bits or the floor not in 64.
bool scale_exact(uint64_t m, int e, int s, uint64_t& floor, int& half, bool& inexact) {
    const int mbits = 64 - __builtin_clzll(m);
    if (s >= 0) {
        if (s > kMaxPow5 || mbits + kPow5.bits[s] > 128) return false;
        const u128 x = static_cast<u128>(m) * kPow5.value[s];
        const int shift = s + e;
        if (shift >= 0) {
            if (bit_length(x) + shift > 64) return false;
            floor = static_cast<uint64_t>(x << shift);
            half = -1;
            inexact = false;
            return true;
        }
        const int r = -shift;
        if (r >= 128) return false;
        const u128 q = x >> r;
        if (q >> 64 != 0) return false;
        const u128 rem = x - (q << r);
        const u128 mid = static_cast<u128>(1) << (r - 1);
        floor = static_cast<uint64_t>(q);
        half = (rem > mid) - (rem < mid);
        inexact = rem != 0;
        return true;
    }
    // s < 0 leaves only integers of 18 digits and more: v = m 2^e with e >= 0.
    if (e < 0 || mbits + e > 127 || -s > 38) return false;
    const u128 v = static_cast<u128>(m) << e;
    u128 divisor = 1;
    for (int i = 0; i < -s; ++i) divisor *= 10;
    const u128 q = v / divisor;
    if (q >> 64 != 0) return false;
    const u128 twice_rem = (v - q * divisor) * 2;
    floor = static_cast<uint64_t>(q);
    half = (twice_rem > divisor) - (twice_rem < divisor);
    inexact = twice_rem != 0;
    return true;
}

void put_pair(char* out, uint32_t pair) {
    std::memcpy(out, kDigitPairs + 2 * pair, 2);
}

void put_eight(char* out, uint32_t eight) {
    const uint32_t top = eight / 10000, low = eight % 10000;
    put_pair(out, top / 100);
    put_pair(out + 2, top % 100);
    put_pair(out + 4, low / 100);
    put_pair(out + 6, low % 100);
}

// The 17 digits of d (10^16 <= d < 10^17) into out.
void seventeen_digits(uint64_t d, char* out) {
    const uint64_t first = d / kPow10_16;
    const uint64_t rest = d - first * kPow10_16;
    out[0] = static_cast<char>('0' + first);
    const uint64_t high = rest / 100000000;
    put_eight(out + 1, static_cast<uint32_t>(high));
    put_eight(out + 9, static_cast<uint32_t>(rest - high * 100000000));
}

// The number of digits of the 17 in `digits` that are left when trailing zeros are dropped
// (at least one), found eight at a time.
int significant_digits(const char* digits) {
    constexpr uint64_t kZeros = 0x3030303030303030ull;
    uint64_t word;
    std::memcpy(&word, digits + 9, 8);
    if ((word ^ kZeros) != 0) return 17 - __builtin_clzll(word ^ kZeros) / 8;
    std::memcpy(&word, digits + 1, 8);
    if ((word ^ kZeros) != 0) return 9 - __builtin_clzll(word ^ kZeros) / 8;
    return 1;
}

// The digits of D with decimal exponent k, laid out as the general form does: plain decimal
// for -4 <= k < 17, otherwise d.ddde+XX; trailing zeros and a bare point are dropped. The
// copies are of fixed length (the output has room), so no length decides a branch.
char* lay_out(char* out, uint64_t d, int k) {
    char digits[kSignificant];
    seventeen_digits(d, digits);
    const int n = significant_digits(digits);
    if (k >= -4 && k < kSignificant) {
        if (k < 0) {
            std::memcpy(out, "0.000", 5);
            std::memcpy(out + 1 - k, digits, kSignificant);
            return out + 1 - k + n;
        }
        // Digits past n are zeros, so the whole part is filled by the one copy.
        const int whole = k + 1;
        std::memcpy(out, digits, kSignificant);
        if (n <= whole) return out + whole;
        char tail[kSignificant] = {};
        std::memcpy(tail, digits + whole, kSignificant - whole);
        out[whole] = '.';
        std::memcpy(out + whole + 1, tail, kSignificant - 1);
        return out + n + 1;
    }
    out[0] = digits[0];
    out[1] = '.';
    std::memcpy(out + 2, digits + 1, kSignificant - 1);
    out += n > 1 ? n + 1 : 1;
    *out++ = 'e';
    *out++ = k < 0 ? '-' : '+';
    const unsigned a = static_cast<unsigned>(k < 0 ? -k : k);
    if (a >= 100) *out++ = static_cast<char>('0' + a / 100);
    put_pair(out, a % 100);
    return out + 2;
}

// The 17 significant digits of a finite non-zero |value| as an integer d (10^16 <= d < 10^17)
// with the decimal exponent k of its first digit, correctly rounded; false when the value
// is outside what 128-bit integers hold exactly.
bool decimal17(double value, uint64_t& d, int& k) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0x7ff || (biased == 0 && m == 0)) return false;
    int e;
    if (biased == 0) {
        e = -1074;
    } else {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    const int zeros = __builtin_ctzll(m);
    m >>= zeros;
    e += zeros;
    // floor(log10 2^b) for the leading bit b; the true exponent is this or one more.
    const int lead = e + 63 - __builtin_clzll(m);
    k = (lead * 78913) >> 18;
    uint64_t floor;
    int half;
    bool inexact;
    if (!scale_exact(m, e, kSignificant - 1 - k, floor, half, inexact)) return false;
    // One digit too many when the guess of k fell short: the dropped digit and the remainder
    // decide the rounding. Chosen without branches, as the case is common and unpredictable.
    const bool over = floor >= kPow10_17;
    const uint64_t tenth = floor / 10;
    const uint64_t last = floor - tenth * 10;
    const int half_over = (last > 5 || (last == 5 && inexact)) - (last < 5);
    floor = over ? tenth : floor;
    half = over ? half_over : half;
    k += over;
    d = floor + ((half > 0) | ((half == 0) & (floor & 1)));
    if (d == kPow10_17) {
        d = kPow10_16;
        ++k;
    }
    return true;
}

}  // namespace

char* format_model_real(double value, char* out) {
    uint64_t d;
    int k;
    if (decimal17(value, d, k)) {
        *out = '-';
        return lay_out(out + (std::signbit(value) ? 1 : 0), d, k);
    }
    return std::to_chars(out, out + kMaxRealChars, value, std::chars_format::general, kSignificant)
        .ptr;
}

namespace {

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
        if (kWriteBufferBytes - used_ < kMaxRealChars + 1) drain();
        char* at = buffer_.get() + used_;
        if (spaced) *at++ = ' ';
        used_ = static_cast<size_t>(format_model_real(value, at) - buffer_.get());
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
        if (used_ != 0 && std::fwrite(buffer_.get(), 1, used_, file_) != used_) ok_ = false;
        used_ = 0;
    }

    std::FILE* file_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool ok_ = true;
};

// The tensor's elements in flat order, as its flat reads give them, a block at a time.
void write_values(ModelWriter& out, const char* label, const Tensor& tensor) {
    const size_t count = tensor.numel();
    out.text(label);
    out.text(" ");
    out.integer(static_cast<long long>(count));
    const void* data = tensor.host_data();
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
    // The next token, valid until the next call on the cursor.
    bool next_view(std::string_view& token) {
        if (has_peeked_) {
            has_peeked_ = false;
            token = peeked_;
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
            peeked_.assign(view);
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
    // The end of the token that starts at `from`: the first white space, or the buffer's end.
    // Bytes up to the blank are found sixteen at a time; the rest are printable.
    size_t token_end(size_t from) const {
        const char* at = chunk_.data() + from;
        const char* stop = chunk_.data() + end_;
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
            if (at == stop || is_space(*at)) return static_cast<size_t>(at - chunk_.data());
            ++at;
        }
    }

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

    // A token inside the buffer is handed out in place; one that reaches the buffer's end is
    // gathered across refills.
    bool read_token(std::string_view& token) {
        for (;;) {
            while (begin_ < end_ && is_space(chunk_[begin_])) ++begin_;
            if (begin_ < end_) break;
            if (!refill()) return false;
        }
        size_t stop = token_end(begin_);
        if (stop < end_) {
            token = std::string_view(chunk_.data() + begin_, stop - begin_);
            begin_ = stop;
            return true;
        }
        spill_.assign(chunk_.data() + begin_, stop - begin_);
        begin_ = stop;
        while (refill()) {
            stop = token_end(0);
            if (spill_.size() + stop > kMaxTokenBytes) {
                throw std::runtime_error("Model file holds a token longer than " +
                                         std::to_string(kMaxTokenBytes) + " bytes: " + path_);
            }
            spill_.append(chunk_.data(), stop);
            begin_ = stop;
            if (begin_ < end_) break;
        }
        token = spill_;
        return true;
    }

    std::FILE* file_;
    const std::string& path_;
    std::vector<char> chunk_;
    size_t begin_ = 0;
    size_t end_ = 0;
    uint64_t consumed_ = 0;
    bool at_end_ = false;
    std::string spill_;
    std::string peeked_;
    bool has_peeked_ = false;
};

// The whole token as a real number. Plain decimal forms take the quick exact parse; the rest
// (a leading plus, hexadecimal, nan and inf) the C library's, which also rounds exactly.
bool parse_whole(std::string_view token, double& value) {
    if (token.empty()) return false;
    const char* first = token.data();
    const char* last = first + token.size();
    const char lead = token[0] == '-' && token.size() > 1 ? token[1] : token[0];
    if ((lead >= '0' && lead <= '9') || lead == '.') {
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc() && end == last) return true;
    }
    const std::string text(token);
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

// Room reserved for a listed count before reading: the lists the writer makes, without
// trusting a count that the file may not hold.
constexpr unsigned long long kReservedValues = 1ull << 22;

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
    values.reserve(std::min(count, kReservedValues));
    std::string_view number;
    for (unsigned long long i = 0; i < count; ++i) {
        double v;
        if (!cursor.next_view(number) || !parse_whole(number, v)) {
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
