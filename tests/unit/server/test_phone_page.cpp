/*
 * Checks that a computer name is escaped for HTML and that the escaped form replaces each complete
 * placeholder in the page text.
 */
#include "server/phone_page.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

TEST(EscapeHtml, FourCharactersBecomeEntities) {
    struct Case {
        std::string text, expected;
    };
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
    // The last "__PC_" lacks an underscore, so it is no placeholder and must stay as it is.
    const std::string page = "<title>__PC__</title><p>__PC__</p>__PC_";
    EXPECT_EQ(render_phone_page("A<&>\"'", page),
              "<title>A&lt;&amp;&gt;&quot;'</title><p>A&lt;&amp;&gt;&quot;'</p>__PC_");
    // The inserted name is not scanned again.
    EXPECT_EQ(render_phone_page("x__PC__y", page), "<title>x__PC__y</title><p>x__PC__y</p>__PC_");
    // Two placeholders side by side share no underscore: the search has to go on right after the
    // first one.
    EXPECT_EQ(render_phone_page("PC", "__PC____PC__"), "PCPC");
}

}  // namespace
}  // namespace dropvane
