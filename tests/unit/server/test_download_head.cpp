/*
 * Checks the two forms of a file name in a download's Content-Disposition header: a plain ASCII
 * fallback and the percent-encoded UTF-8 name.
 */
#include "server/download_head.h"

#include <gtest/gtest.h>

#include "util/text.h"

namespace dropvane {
namespace {

TEST(ContentDisposition, FallbackAndEncodedNames) {
    struct Case {
        std::string name, fallback, encoded;
    };
    // A quote or backslash would end or escape the quoted fallback, so both become "_". The
    // encoded form leaves only letters, digits and "-._~" as they are.
    const Case cases[] = {
        {"report.pdf", "report.pdf", "report.pdf"},
        {"a b.txt", "a b.txt", "a%20b.txt"},
        {"Vi\xE1\xBB\x87t.txt", "Vi_t.txt", "Vi%E1%BB%87t.txt"},  // one "_" per character
        {"caf\xC3\xA9", "caf_", "caf%C3%A9"},
        {"say \"hi\"\\.txt", "say _hi__.txt", "say%20%22hi%22%5C.txt"},
        {"tab\there\x7F", "tab_here_", "tab%09here%7F"},
        {"-._~!*'();", "-._~!*'();", "-._~%21%2A%27%28%29%3B"},
        {"\xF0\x9F\x93\xB7.jpg", "_.jpg", "%F0%9F%93%B7.jpg"},  // four bytes, one character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_fallback_name(c.name), c.fallback) << c.name;
        EXPECT_EQ(percent_encode(c.name), c.encoded) << c.name;
    }
    EXPECT_EQ(content_disposition("caf\xC3\xA9 1.txt"),
              "attachment; filename=\"caf_ 1.txt\"; filename*=UTF-8''caf%C3%A9%201.txt");
}

}  // namespace
}  // namespace dropvane
