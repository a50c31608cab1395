/*
 * Feeds made-up key presses to zoom_from_key and checks both its answer, whether it took the key,
 * and the web view's zoom level afterwards. The view keeps its zoom from one press to the next, so
 * the order of the steps matters.
 */
#include "gui/gtk/web_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "gtk_testing.h"

namespace dropvane::gui {
namespace {

GdkEventKey key(guint keyval, guint state) {
    GdkEventKey event{};
    event.type = GDK_KEY_PRESS;
    event.keyval = keyval;
    event.state = state;
    return event;
}

TEST(ZoomFromKey, CtrlWithPlusMinusAndZeroZoomsWithinBounds) {
    REQUIRE_DISPLAY();
    // The new view has a floating reference; sinking it makes the test the owner, and the unref at
    // the end releases it.
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    struct Step {
        guint keyval;
        guint state;
        bool taken;
        double zoom;
    };
    const std::vector<Step> steps = {
        {GDK_KEY_plus, GDK_CONTROL_MASK | GDK_SHIFT_MASK, true, 1.1},
        {GDK_KEY_equal, GDK_CONTROL_MASK, true, 1.21},
        {GDK_KEY_KP_Subtract, GDK_CONTROL_MASK, true, 1.1},
        {GDK_KEY_plus, 0, false, 1.1},  // without Ctrl the key is the page's
        {GDK_KEY_r, GDK_CONTROL_MASK, false, 1.1},
        {GDK_KEY_0, GDK_CONTROL_MASK, true, 1.0},
        {GDK_KEY_minus, GDK_CONTROL_MASK, true, 1 / 1.1},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(zoom_from_key(view, key(step.keyval, step.state)), step.taken) << gdk_keyval_name(step.keyval);
        EXPECT_NEAR(webkit_web_view_get_zoom_level(view), step.zoom, 1e-9) << gdk_keyval_name(step.keyval);
    }
    // From 1/1.1 the thirteenth press would pass 3.0 (1.1 to the 12th is 3.14), so the rest push
    // against the upper bound.
    for (int i = 0; i < 30; ++i) zoom_from_key(view, key(GDK_KEY_KP_Add, GDK_CONTROL_MASK));
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 3.0);
    // From 3.0 the nineteenth press would fall below 0.5, and the others must leave it there.
    for (int i = 0; i < 30; ++i) zoom_from_key(view, key(GDK_KEY_minus, GDK_CONTROL_MASK));
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 0.5);
    g_object_unref(view);
}

}  // namespace
}  // namespace dropvane::gui
