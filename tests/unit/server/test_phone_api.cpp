/*
 * Checks the text made for the phone: a computer name escaped for HTML and put into the page, and
 * the list of shared items as JSON. The functions are called directly, without a server, and their
 * whole output is compared.
 */
#include "server/phone_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dropvane {
namespace {

TEST(EscapeHtml, FourCharactersBecomeEntities) {
    struct Case {
        std::string text, expected;
    };
    // Each character is replaced once: "<b>" must not become "&amp;lt;b&amp;gt;".
    const Case cases[] = {
        {"Studio PC", "Studio PC"},
        {"A&B", "A&amp;B"},
        {"<b>", "&lt;b&gt;"},
        {"\"quoted\"", "&quot;quoted&quot;"},
        {"it's", "it's"},
        {"&amp;", "&amp;amp;"},  // an entity in the name is shown as typed
        {"M\xC3\xA1y t\xC3\xADnh", "M\xC3\xA1y t\xC3\xADnh"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_html(c.text), c.expected) << c.text;
    }
}

TEST(RenderPhonePage, PutsTheEscapedNameInEveryPlaceholder) {
    const std::string page = "<title>__PC__</title><p>__PC__</p>__PC_";
    EXPECT_EQ(render_phone_page("A<&>\"'", page),
              "<title>A&lt;&amp;&gt;&quot;'</title><p>A&lt;&amp;&gt;&quot;'</p>__PC_");
    // The inserted name is not scanned again.
    EXPECT_EQ(render_phone_page("x__PC__y", page), "<title>x__PC__y</title><p>x__PC__y</p>__PC_");
    EXPECT_EQ(render_phone_page("PC", "__PC____PC__"), "PCPC");
}

TEST(ListJson, ItemsInShareOrderThenComputerName) {
    // Raw strings don't process \x escapes, so the two bytes of the accented letter stand in an
    // ordinary literal between them.
    AppState state;
    state.computer_name = "Ph\xC3\xB2ng \"A\"";
    EXPECT_EQ(list_json(state).dump(), R"({"items":[],"pc":"Ph)" "\xC3\xB2" R"(ng \"A\""})");

    state.items.push_back({"/srv/a.txt", "a.txt", 5, 3, false});
    state.items.push_back({"/srv/Photos", "Photos", 0, 4, true});
    state.items.push_back({"/srv/big.bin", "big.bin", 5'000'000'000, 9, false});
    // A folder is listed under its archive's name, with ".zip" added. The last size doesn't fit in
    // 32 bits.
    EXPECT_EQ(list_json(state).dump(),
              R"({"items":[{"dir":false,"id":3,"name":"a.txt","size":5},)"
              R"({"dir":true,"id":4,"name":"Photos.zip","size":0},)"
              R"({"dir":false,"id":9,"name":"big.bin","size":5000000000}],"pc":"Ph)" "\xC3\xB2" R"(ng \"A\""})");
}

}  // namespace
}  // namespace dropvane
