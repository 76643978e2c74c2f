// Whether this build runs under the address sanitizer, with its leak checker: the one test the
// few places that behave differently there (kept blocks, fiber stacks, the GPU driver's setup)
// all ask.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_ADDRESS_SANITIZED 1
#endif
#endif

namespace quorvel {

#ifdef QUORVEL_ADDRESS_SANITIZED
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif

}  // namespace quorvel
