// The 64-byte block buffering and length padding shared by the block digests
// (SHA-256 here, MD5 in the crypto module), and the lower-case hex writer.
// A digest derives from BlockHash and supplies transform(), which compresses
// buffer_ into its own chaining words.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quorvel {

inline void append_hex_byte(std::string& out, uint8_t b) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 15]);
}

constexpr uint32_t rotr32(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
constexpr uint32_t rotl32(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// The two digests differ only in the byte order of the length and of their words.
template <typename Hash, bool kBigEndian>
class BlockHash {
  public:
    static constexpr size_t kBlockBytes = 64;

    void update(std::string_view data) {
        bit_len_ += static_cast<uint64_t>(data.size()) * 8;
        while (!data.empty()) {
            const size_t take = std::min(kBlockBytes - buffer_len_, data.size());
            std::memcpy(buffer_ + buffer_len_, data.data(), take);
            buffer_len_ += take;
            data.remove_prefix(take);
            if (buffer_len_ == kBlockBytes) {
                static_cast<Hash*>(this)->transform();
                buffer_len_ = 0;
            }
        }
    }

  protected:
    // Appends 0x80, zeros up to 56 bytes past a block boundary and the message
    // length in bits, and compresses the last block.
    void finish() {
        static constexpr uint8_t kPadding[kBlockBytes] = {0x80};
        const uint64_t total_bits = bit_len_;
        const size_t pad_len = buffer_len_ < 56 ? 56 - buffer_len_ : 120 - buffer_len_;
        update(std::string_view(reinterpret_cast<const char*>(kPadding), pad_len));
        for (int i = 0; i < 8; ++i) {
            const int shift = (kBigEndian ? 7 - i : i) * 8;
            buffer_[buffer_len_++] = static_cast<uint8_t>(total_bits >> shift);
        }
        static_cast<Hash*>(this)->transform();
        buffer_len_ = 0;
    }

    uint8_t buffer_[kBlockBytes] = {};
    size_t buffer_len_ = 0;
    uint64_t bit_len_ = 0;
};

}  // namespace quorvel
