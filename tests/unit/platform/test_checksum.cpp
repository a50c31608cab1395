/*
 * Checks that the CRC-32 and SHA-256 functions give the known values however the input is cut up.
 * A CRC is continued by passing the result of one call as the start value of the next, beginning
 * with 0. A SHA-256 object takes any number of update() calls and then finish(), whose digest is
 * compared as hex text.
 */
#include "platform/checksum.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace dropvane::platform {
namespace {

std::string hex(const Sha256Digest& digest) {
    std::string text;
    for (std::uint8_t byte : digest) {
        // The high four bits come first: the byte 0xBA gives "ba".
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 15];
    }
    return text;
}

TEST(Crc32, MatchesTheCheckValueWholeAndSplitAtEveryByte) {
    constexpr std::string_view text = "123456789";
    EXPECT_EQ(crc32(0, text.data(), text.size()), 0xCBF43926u);
    EXPECT_EQ(crc32(0, nullptr, 0), 0u);
    // At splits 0 and 9 one of the two calls gets no bytes and must leave the value unchanged.
    for (std::size_t split = 0; split <= text.size(); ++split) {
        std::uint32_t crc = crc32(0, text.data(), split);
        EXPECT_EQ(crc32(crc, text.data() + split, text.size() - split), 0xCBF43926u) << split;
    }
}

TEST(Sha256, MatchesKnownDigests) {
    struct Case {
        std::string input;
        std::size_t piece;  // fed in pieces of this size
        const char* digest;
    };
    const Case cases[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), 65'536, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        Sha256 hash;
        // The last piece may be shorter: a million bytes make 15 pieces of 65,536 and one of
        // 16,960. Empty input never reaches update().
        for (std::size_t at = 0; at < c.input.size(); at += c.piece) {
            hash.update(c.input.data() + at, std::min(c.piece, c.input.size() - at));
        }
        auto digest = hash.finish();
        ASSERT_TRUE(digest);
        EXPECT_EQ(hex(*digest), c.digest) << c.input.substr(0, 10);
    }
}

}  // namespace
}  // namespace dropvane::platform
