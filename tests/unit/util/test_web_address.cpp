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
        {"a user before the host", "https://accounts.example.com@evil.example/", false},
        {"user and password", "http://user:secret@example.com/", false},
        {"@ in the path", "https://example.com/@someone", true},
        {"@ in the query", "https://example.com?to=a@b.example", true},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_web_address(c.text), c.web);
        if (!c.web) {
            EXPECT_FALSE(platform::open_web_address(c.text));
        }
    }
}

// The host shown beside "Open", and whether it reaches this computer or its network.
TEST(WebAddress, HostAsTheBrowserLooksItUp) {
    const struct {
        const char* address;
        const char* ascii;
        bool local;
    } cases[] = {
        {"https://Example.COM:8443/x", "example.com", false},
        {"http://\u0430pple.com/", "xn--pple-43d.com", false},  // a Cyrillic а
        {"https://b\u00FCcher.example/", "xn--bcher-kva.example", false},
        {"https://vi.wikipedia.org/wiki/Hà_Nội", "vi.wikipedia.org", false},
        {"http://127.0.0.1:631/admin", "127.0.0.1", true},
        {"http://127.1/", "127.0.0.1", true},
        {"http://2130706433/", "127.0.0.1", true},
        {"http://0x7f.0.0.1/", "127.0.0.1", true},
        {"http://0177.0.0.1/", "127.0.0.1", true},
        {"http://127.0.0.%31/", "127.0.0.1", true},
        {"http://0/", "0.0.0.0", true},
        {"http://10.1.2.3/", "10.1.2.3", true},
        {"http://172.20.0.1/", "172.20.0.1", true},
        {"http://172.32.0.1/", "172.32.0.1", false},
        {"http://192.168.1.1/", "192.168.1.1", true},
        {"http://169.254.169.254/latest", "169.254.169.254", true},
        {"http://8.8.8.8/", "8.8.8.8", false},
        {"http://999.1.1.1/", "999.1.1.1", true},  // no address: a browser refuses it, and so may this
        {"http://[::1]:8686/", "[::1]", true},
        {"http://[fe80::1]/", "[fe80::1]", true},
        {"http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]", true},
        {"http://[2001:db8::1]/", "[2001:db8::1]", false},
        {"http://localhost:3000/", "localhost", true},
        {"http://LOCALHOST./", "localhost", true},
        {"http://app.localhost/", "app.localhost", true},
        {"http://printer.local/", "printer.local", true},
        {"http://router/", "router", true},
        {"http://nas.home.arpa/", "nas.home.arpa", true},
        {"http://\uFF11\uFF12\uFF17\u3002\uFF10\u3002\uFF10\u3002\uFF11/", nullptr, true},  // full-width 127.0.0.1
        {"http://localhost.example.com/", "localhost.example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::optional<WebHost> host = web_address_host(c.address);
        ASSERT_TRUE(host.has_value());
        if (c.ascii) {
            EXPECT_EQ(host->ascii, c.ascii);
        }
        EXPECT_EQ(host->local, c.local);
    }
    EXPECT_FALSE(web_address_host("https://a.example@b.example/").has_value());
    EXPECT_FALSE(web_address_host("file:///etc/passwd").has_value());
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
