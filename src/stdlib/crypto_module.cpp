// The crypto module: SHA-256 and MD5 digests, base64 coding and random bytes.
// Ordered: the MD5 hasher (SHA-256 is stdlib/sha256.h), base64, random bytes, the factory.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "frontend/byte_classes.h"
#include "runtime/module_builder.h"
#include "runtime/numeric.h"
#include "stdlib/block_hash.h"
#include "stdlib/module.h"
#include "stdlib/sha256.h"

namespace quorvel {

// A character's position is its 6-bit value. base64_encode indexes by it and base64_decode builds
// its reverse table from it, so the order must not change.
const std::string BASE64_CHARS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// --- MD5 -------------------------------------------------------------------------

class MD5 : public BlockHash<MD5, false> {
    // The base class calls transform() through a cast to this type, and transform() is private
    // here.
    friend class BlockHash<MD5, false>;

public:
    // finish() pads and compresses into state_, so a hasher yields its digest once; a second call
    // would pad again and give a different text.
    std::string hexdigest() {
        finish();
        std::string out;
        for (uint32_t word : state_) {
            // Words are written low byte first: 0x67452301 comes out as 01234567.
            for (int shift = 0; shift < 32; shift += 8) {
                append_hex_byte(out, static_cast<uint8_t>(word >> shift));
            }
        }
        return out;
    }

private:
    void transform() {
        static constexpr uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
            0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
            0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
            0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
            0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
            0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
            0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
            0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
            0xeb86d391};
        // Rotation counts must stay between 1 and 31, since rotl32 also shifts by 32 minus the
        // count and a shift by 32 is undefined.
        static constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            // Words are built low byte first with shifts, so the result does not depend on the
            // host's byte order: bytes 61 62 63 80 give 0x80636261. Widening to uint32_t first
            // keeps the shift by 24 out of a signed int's sign bit.
            m[i] = uint32_t{buffer_[i * 4]} | (uint32_t{buffer_[i * 4 + 1]} << 8) |
                   (uint32_t{buffer_[i * 4 + 2]} << 16) | (uint32_t{buffer_[i * 4 + 3]} << 24);
        }
        uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                // Takes the bit of c where b has a 1 and the bit of d where b has a 0.
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                // The factors 5, 3 and 7 are odd, so each group of 16 steps reads every message
                // word exactly once, in a different order. Here i = 16 reads word 1 and i = 17
                // reads word 6.
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The old d is saved before the shift overwrites it. The shift runs from d down to b
            // so that each word passes on its old value, and a is replaced last because the line
            // for b still reads it.
            uint32_t next = d;
            d = c;
            c = b;
            b = b + rotl32(a + f + K[i] + m[g], S[i]);
            a = next;
        }
        // Adding the words to the previous state, modulo 2 to the 32nd, chains this block to the
        // blocks before it.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
    }

    std::array<uint32_t, 4> state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
};

// --- base64 ----------------------------------------------------------------------

std::string base64_encode(std::string_view data) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Going through uint8_t matters where char is signed: a byte such as 0xFF would otherwise
        // extend its sign over the other bytes. "Man" packs to 0x4D616E, whose 6-bit groups 19,
        // 22, 5 and 46 write TWFu.
        uint32_t n = (uint32_t{static_cast<uint8_t>(data[i])} << 16) |
                     (uint32_t{static_cast<uint8_t>(data[i + 1])} << 8) |
                     uint32_t{static_cast<uint8_t>(data[i + 2])};
        out.push_back(BASE64_CHARS[(n >> 18) & 63]);
        out.push_back(BASE64_CHARS[(n >> 12) & 63]);
        out.push_back(BASE64_CHARS[(n >> 6) & 63]);
        out.push_back(BASE64_CHARS[n & 63]);
    }
    const size_t rest = data.size() - i;
    if (rest > 0) {
        // One or two bytes remain. The missing ones count as zero bits and the missing characters
        // become '=': "M" gives TQ== and "Ma" gives TWE=.
        uint32_t n = uint32_t{static_cast<uint8_t>(data[i])} << 16;
        if (rest == 2) n |= uint32_t{static_cast<uint8_t>(data[i + 1])} << 8;
        out.push_back(BASE64_CHARS[(n >> 18) & 63]);
        out.push_back(BASE64_CHARS[(n >> 12) & 63]);
        out.push_back(rest == 2 ? BASE64_CHARS[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Blanks, tabs and line breaks are passed over, so line-wrapped text decodes
// whole; decoding stops at any other byte outside the alphabet, and leftover
// bits are dropped.
std::string base64_decode(std::string_view text) {
    std::array<int, 256> reverse;
    // -1 marks a byte outside the alphabet. '=' is one of them, so padding ends the decoding.
    reverse.fill(-1);
    for (size_t i = 0; i < BASE64_CHARS.size(); ++i) {
        reverse[static_cast<uint8_t>(BASE64_CHARS[i])] = static_cast<int>(i);
    }
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = reverse[static_cast<uint8_t>(c)];
        if (v < 0 && ascii::is_whitespace(c)) continue;
        if (v < 0) break;
        // Only the low `bits` bits of acc are still to be written; older ones drift off the top
        // harmlessly. For TWFu the count runs 6, 12, 10, 8, falling by 8 after each byte written,
        // which leaves 4, 2 and 0.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// --- random bytes ----------------------------------------------------------------

// The operating system's secure source; blocks only until it is first seeded.
void fill_secure_random(uint8_t* buf, size_t len, const SourceSpan& span) {
    while (len > 0) {
        // getrandom may return fewer bytes than asked for, so the loop moves on by what it got
        // until the buffer is full.
        ssize_t got = getrandom(buf, len, 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered bytes, so the same request is made
            // again.
            if (errno == EINTR) continue;
            throw RuntimeError(std::string("crypto.random_bytes failed: ") + std::strerror(errno),
                               span);
        }
        buf += got;
        len -= static_cast<size_t>(got);
    }
}

// Bytes drawn from the system per getrandom call while writing the digits.
constexpr size_t kRandomChunk = 4096;

// Two digits per byte must fit the interpreter's bound on a String.
constexpr double kMostRandomBytes = static_cast<double>(kMaxStringBytes / 2);

Value random_bytes(const std::vector<Value>& args, const SourceSpan& span) {
    const int64_t count = static_cast<int64_t>(arg(args, 0).as_double());
    // A count that is not above zero is raised to 1, so the text has at least two digits.
    const uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 1;
    std::string out;
    out.reserve(n * 2);
    uint8_t chunk[kRandomChunk];
    for (uint64_t left = n; left > 0;) {
        // The last round takes the remainder: 10000 bytes are drawn as 4096, 4096 and 1808.
        const size_t take = left < kRandomChunk ? static_cast<size_t>(left) : kRandomChunk;
        fill_secure_random(chunk, take, span);
        for (size_t i = 0; i < take; ++i) append_hex_byte(out, chunk[i]);
        left -= take;
    }
    return Value::make_string(std::move(out));
}

std::string md5_hex(std::string_view data) {
    // Each call needs a fresh hasher, since hexdigest() uses up its state.
    MD5 h;
    h.update(data);
    return h.hexdigest();
}

}  // namespace

Value ModuleManager::create_crypto_module() {
    auto text_fn = [](std::string (*op)(std::string_view)) {
        // The function pointer is captured by value because the returned closure is called long
        // after text_fn has returned.
        return [op](const std::vector<Value>& args, const SourceSpan&) {
            return Value::make_string(op(arg(args, 0).string_value()));
        };
    };
    using namespace takes;
    const ArgumentList data{text("data")};
    return ModuleBuilder("crypto")
        .fn("sha256", data, text_fn(sha256_hex))
        .fn("md5", data, text_fn(md5_hex))
        .fn("base64_encode", data, text_fn(base64_encode))
        .fn("base64_decode", data, text_fn(base64_decode))
        .fn("random_bytes", {count("count", kMostRandomBytes)}, random_bytes)
        .build();
}

}  // namespace quorvel
