// The crypto module: digests against the published vectors and every block
// boundary, base64 both ways with its stopping rule, and random_bytes' format.
#include <gtest/gtest.h>

#include <set>

#include "module_call.h"
#include "stdlib/module.h"

namespace quorvel {
namespace {

using testing::call_member;
using testing::flt;
using testing::num;
using testing::str;

// The module is built on the first call and kept for the whole run, so the reference stays valid
// and the tests share one instance.
const Value& crypto() {
    static const Value module = ModuleManager::create_crypto_module();
    return module;
}

// Fits only calls that succeed with a String, because the result is read through string_value;
// refusals are checked with testing::call_error instead.
std::string run(const char* member, Value argument) {
    return call_member(crypto(), member, {std::move(argument)}).string_value();
}

struct DigestCase {
    std::string text;
    const char* sha256;
    const char* md5;
};

TEST(Crypto, DigestVectors) {
    // Both digests work in blocks of 64 bytes and append one marker byte and an 8-byte length. 55
    // letters are the most that fit one block (55 + 1 + 8 = 64), and 56 push the length into a
    // second. 63, 64 and 65 surround a full block, and the million letters fill exactly 15625
    // blocks, leaving the last one to padding alone.
    const DigestCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "900150983cd24fb0d6963f7d28e17f72"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
         "8215ef0796a20bcaaae116d3876c664a"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
         "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a",
         "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34",
         "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
         "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0",
         "c743a45e0d2e6a95cb859adae0248435"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const DigestCase& c : cases) {
        // A failure names the length rather than the text, which may be a million letters long.
        EXPECT_EQ(run("sha256", str(c.text)), c.sha256) << c.text.size();
        EXPECT_EQ(run("md5", str(c.text)), c.md5) << c.text.size();
    }
    EXPECT_EQ(run("md5", str("message digest")), "f96b697d7cb7938d525a2f31aaf161d0");
    // Eight rounds of ten digits give 80 bytes: one full block and 16 bytes carried into the next.
    std::string digits;
    for (int i = 0; i < 8; ++i) digits += "1234567890";
    EXPECT_EQ(run("md5", str(digits)), "57edf4a22be3c955ac49da2e2107b67a");
    // Another kind is refused, never hashed as the empty text.
    EXPECT_EQ(testing::call_error(crypto(), "sha256", {num(5)}),
              "crypto.sha256: data must be a String (got 5)");
    EXPECT_EQ(testing::call_error(crypto(), "md5", {Value()}),
              "crypto.md5: data must be a String (got nil)");
}

TEST(Crypto, Base64) {
    // The pairs leave zero, two and one bytes after the last group of three, which gives no, one
    // and two padding signs. The bytes ff fe 80 split into the six-bit values 63, 63, 58 and 0,
    // written "//6A"; they also show that bytes above 127 are not taken as negative numbers.
    const std::pair<const char*, const char*> encodings[] = {
        {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"\xff\xfe\x80", "//6A"},
    };
    for (const auto& [plain, coded] : encodings) {
        EXPECT_EQ(run("base64_encode", str(plain)), coded);
        EXPECT_EQ(run("base64_decode", str(coded)), plain);
    }
    // Blanks, tabs and line breaks between the characters are passed over; any
    // other byte outside the alphabet still ends the decoding.
    const std::pair<const char*, const char*> spaced[] = {
        {"YW Jj", "abc"},
        {"aGVs\nbG8=", "hello"},
        {"aGVs\r\nbG8=\r\n", "hello"},
        {"\taGVs bG8=\n", "hello"},
        {" \n ", ""},
        {"YW\fJj", "a"},
        {"YWJj\nYQ==", "abca"},
        {"YWJj\v", "abc"},
    };
    // Whole bytes decoded before the stop are kept. In "YW\fJj" the two characters before the form
    // feed carry 12 bits: eight make 'a' and the other four are dropped.
    for (const auto& [coded, plain] : spaced)
        EXPECT_EQ(run("base64_decode", str(coded)), plain) << coded;
    // A padding sign stops the decoding even in front, so nothing is decoded here. The '-' and '_'
    // of the URL-safe alphabet are not part of this one and stop it too.
    EXPECT_EQ(run("base64_decode", str("=YWJj")), "");
    EXPECT_EQ(run("base64_decode", str("YWJj-_")), "abc");
    EXPECT_EQ(testing::call_error(crypto(), "base64_decode", {num(7)}),
              "crypto.base64_decode: data must be a String (got 7)");

    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    for (size_t len = 0; len <= every_byte.size(); len += 37) {
        // The tail of len % 3 bytes varies the length modulo three: 37 gives 38 bytes (remainder
        // 2), 74 gives 76 (remainder 1). With no tail, substr starts at 256, the string's size,
        // which is allowed and yields an empty string. Each non-empty text begins with a NUL byte,
        // so lengths must be carried along, not found by a terminator.
        const std::string plain = every_byte.substr(0, len) + every_byte.substr(256 - len % 3);
        EXPECT_EQ(run("base64_decode", str(run("base64_encode", str(plain)))), plain) << len;
    }
}

TEST(Crypto, RandomBytes) {
    // Each byte becomes two hex digits. A count of 0 still yields one byte, hence two digits, and
    // a Float with a whole value is taken as a count.
    const std::pair<Value, size_t> counts[] = {
        {num(16), 32},
        {num(0), 2},
        {flt(3.0), 6},
        {num(5000), 10000},
    };
    for (const auto& [count, digits] : counts) {
        const std::string hex = run("random_bytes", count);
        EXPECT_EQ(hex.size(), digits);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    }
    std::set<std::string> seen;
    // The set drops repeats, so 20 entries mean that no two draws were equal; for 16 random bytes
    // a chance repeat is out of practical reach.
    for (int i = 0; i < 20; ++i) seen.insert(run("random_bytes", num(16)));
    EXPECT_EQ(seen.size(), 20u);
    // The limit is 2 to the 29th bytes, whose hex text would have 2 to the 30th digits. The shift
    // binds tighter than the bitwise or, so the second case is 536870913, the first count past the
    // limit.
    const std::pair<Value, const char*> refused[] = {
        {num(INT64_MAX), "count must be at most 536870912 (got 9223372036854775807)"},
        {num(int64_t{1} << 29 | 1), "count must be at most 536870912 (got 536870913)"},
        {num(-5), "count must not be negative (got -5)"},
        {flt(2.5), "count must be a count (got 2.5)"},
        {str("8"), "count must be a count (got String \"8\")"},
    };
    for (const auto& [count, why] : refused)
        EXPECT_EQ(testing::call_error(crypto(), "random_bytes", {count}),
                  std::string("crypto.random_bytes: ") + why);
}

}  // namespace
}  // namespace quorvel
