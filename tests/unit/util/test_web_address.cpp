/*
 * Checks which texts count as a web address and how one is picked out of surrounding space. A
 * table pairs each text with the answer expected from is_web_address(); refused texts go on to
 * platform::open_web_address() to show that it turns them down as well. web_address_in() is tried
 * apart from the table, since it tolerates space at the ends where is_web_address() does not.
 */
#include "util/web_address.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/open_folder.h"

namespace dropvane {
namespace {

struct AddressCase {
    // Shown by SCOPED_TRACE on a failure, since some texts hold control or invisible characters.
    const char* name;
    std::string text;
    bool web;
};

// What may reach the system's browser hand-off: an http or https address and nothing else.
// Every refused text is also refused by platform::open_web_address, which starts nothing.
TEST(WebAddress, OnlyHttpAndHttpsAddressesAreOpened) {
    // The NUL case gives its length, because a string built from the bare literal would stop at
    // the NUL: 20 bytes of address, the NUL and the x make 22. The too long case puts 20 bytes
    // before max_web_address_bytes letters, so it is over the limit by 20.
    const AddressCase cases[] = {
        {"http", "http://example.com", true},
        {"https with path, query, fragment", "https://example.com:8443/a/b?c=d&e=%20#f", true},
        {"scheme in capitals", "HTTPS://Example.com/", true},
        {"address with Vietnamese letters", "https://vi.wikipedia.org/wiki/Hà_Nội", true},
        {"IPv6 host", "http://[::1]:8686/", true},
        {"file", "file:///etc/passwd", false},
        {"file on Windows", "file://C:/Windows/System32/calc.exe", false},
        {"javascript", "javascript:alert(1)", false},
        {"javascript in capitals", "JavaScript:alert(1)", false},
        {"data", "data:text/html,<script>alert(1)</script>", false},
        {"ms-settings", "ms-settings:network", false},
        {"search-ms", "search-ms:query=x", false},
        {"ftp", "ftp://example.com/", false},
        {"mailto", "mailto:a@example.com", false},
        {"smb share", "\\\\server\\share\\x.exe", false},
        {"unix path", "/usr/bin/xterm", false},
        {"windows path", "C:\\Windows\\System32\\cmd.exe", false},
        {"relative", "example.com", false},
        {"scheme only", "https://", false},
        {"no host", "http:///etc/passwd", false},
        {"one slash", "http:/example.com", false},
        {"option-like", "-http://example.com", false},
        {"space before the scheme", " http://example.com", false},
        {"two addresses", "http://a.example http://b.example", false},
        {"address and words", "http://example.com see this", false},
        {"new line inside", "http://example.com/\nfile:///etc/passwd", false},
        {"tab inside", "http://example.com/\tx", false},
        {"quotation mark", "http://example.com/\" --new-window file:///", false},
        {"angle bracket", "http://example.com/<x>", false},
        {"backslash", "http://example.com\\@evil", false},
        {"right-to-left override", "https://example.com/\u202Egpj.exe", false},
        {"zero width space", "https://exa\u200Bmple.com", false},
        {"byte order mark", "\uFEFFhttps://example.com", false},
        {"no-break space", "https://example.com/\u00A0x", false},
        {"invalid UTF-8", "https://example.com/\xC3", false},
        {"NUL", std::string("https://example.com/\0x", 22), false},
        {"too long", "https://example.com/" + std::string(max_web_address_bytes, 'a'), false},
        {"empty", "", false},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_web_address(c.text), c.web);
        // Accepted texts are not passed on, as that would hand them to the system's browser during
        // the test.
        if (!c.web) {
            EXPECT_FALSE(platform::open_web_address(c.text));
        }
    }
}

TEST(WebAddress, TextAroundTheAddressMayOnlyBeSpace) {
    EXPECT_EQ(web_address_in("  https://example.com/x\n"), "https://example.com/x");
    // U+3000 in front and a tab behind both count as space.
    EXPECT_EQ(web_address_in("\u3000http://example.com\t"), "http://example.com");
    EXPECT_EQ(web_address_in("see https://example.com"), std::nullopt);
    // Space alone leaves no address, which gives nullopt rather than an empty string.
    EXPECT_EQ(web_address_in("\n\n"), std::nullopt);
}

}  // namespace
}  // namespace dropvane
