#include "app/device.h"

#include <gtest/gtest.h>

namespace dropvane {
namespace {

struct UserAgentCase {
    const char* user_agent;
    const char* label_en;
    const char* label_vi;
};

// User-Agents as current browsers send them.
const UserAgentCase user_agent_cases[] = {
    // iOS: Safari, Chrome and Firefox all name the iPhone.
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "Version/17.5 Mobile/15E148 Safari/604.1",
     "iPhone", "iPhone"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "CriOS/126.0.6478.54 Mobile/15E148 Safari/604.1",
     "iPhone", "iPhone"},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
     "FxiOS/127.0 Mobile/15E148 Safari/605.1.15",
     "iPhone", "iPhone"},
    {"Mozilla/5.0 (iPad; CPU OS 16_7 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.6 "
     "Mobile/15E148 Safari/604.1",
     "iPad", "iPad"},
    // Android: Chrome now sends "K" for the model; older Chrome and web views send it; Samsung
    // Internet sends it; Firefox never does.
    {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile "
     "Safari/537.36",
     "Android phone", "Điện thoại Android"},
    {"Mozilla/5.0 (Linux; Android 13; Pixel 7 Build/TQ3A.230805.001; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
     "Version/4.0 Chrome/115.0.5790.166 Mobile Safari/537.36",
     "Android phone (Pixel 7)", "Điện thoại Android (Pixel 7)"},
    {"Mozilla/5.0 (Linux; Android 14; SAMSUNG SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) "
     "SamsungBrowser/25.0 Chrome/121.0.0.0 Mobile Safari/537.36",
     "Android phone (SAMSUNG SM-S918B)", "Điện thoại Android (SAMSUNG SM-S918B)"},
    {"Mozilla/5.0 (Android 14; Mobile; rv:128.0) Gecko/128.0 Firefox/128.0", "Android phone", "Điện thoại Android"},
    // Computers.
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
     "Safari/537.36 Edg/126.0.0.0",
     "Windows PC", "Máy tính Windows"},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/20100101 Firefox/128.0", "Windows PC",
     "Máy tính Windows"},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 "
     "Safari/605.1.15",
     "Mac", "Mac"},
    {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36",
     "Linux PC", "Máy tính Linux"},
    {"Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0", "Linux PC", "Máy tính Linux"},
    // No system named: the browser's name, else a plain word.
    {"curl/7.88.1", "curl", "curl"},
    {"Mozilla/5.0 (compatible; Firefox/128.0)", "Firefox", "Firefox"},
    {"", "Device", "Thiết bị"},
    {"(Linux; Android 14; \x01"
     "bad)",
     "Android phone", "Điện thoại Android"},
};

TEST(Device, LabelsFromRealUserAgents) {
    for (const UserAgentCase& c : user_agent_cases) {
        Device device = device_from_user_agent(c.user_agent);
        EXPECT_EQ(device_label(device, "en"), c.label_en) << c.user_agent;
        EXPECT_EQ(device_label(device, "vi"), c.label_vi) << c.user_agent;
    }
}

// An iPad's browsers ask for desktop sites and name a Mac; its page tells of the touch screen.
TEST(Device, ATouchScreenTellsAnIpadFromAMac) {
    const char* mac = user_agent_cases[10].user_agent;
    const char* windows = user_agent_cases[8].user_agent;
    struct Case {
        const char* user_agent;
        int touch_points;
        const char* label;
    };
    const Case cases[] = {
        {mac, 5, "iPad"},
        {mac, 0, "Mac"},
        {mac, 1, "Mac"},  // one touch point is a pen or a stray driver, not an iPad's screen
        {windows, 10, "Windows PC"},
        {user_agent_cases[0].user_agent, 5, "iPhone"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device_label(device_from_user_agent(c.user_agent, c.touch_points), "en"), c.label)
            << c.user_agent << " with " << c.touch_points;
    }
}

TEST(Device, KindWords) {
    EXPECT_STREQ(device_from_user_agent(user_agent_cases[0].user_agent).word(), "iphone");
    EXPECT_STREQ(device_from_user_agent(user_agent_cases[6].user_agent).word(), "android");
    EXPECT_EQ(device_from_user_agent(user_agent_cases[6].user_agent).detail, "SAMSUNG SM-S918B");
    EXPECT_STREQ(device_from_user_agent("curl/7.88.1").word(), "browser");
    EXPECT_STREQ(device_from_user_agent("").word(), "unknown");
}

}  // namespace
}  // namespace dropvane
