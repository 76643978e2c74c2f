// SHA-256 (FIPS 180-4): a streaming hasher and the one-call hex digest, shared
// by the crypto module and the package manager's integrity hashes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "stdlib/block_hash.h"

namespace quorvel {

class Sha256 : public BlockHash<Sha256, true> {
    friend class BlockHash<Sha256, true>;

  public:
    // The digest as 64 lower-case hex digits; the hasher is spent afterwards.
    std::string hexdigest();

  private:
    void transform();

    std::array<uint32_t, 8> state_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

std::string sha256_hex(std::string_view data);

}  // namespace quorvel
