// The notification area's balloon for arrivals, through recording calls in place of the shell's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/win32/tray_notifier.h"

namespace dropvane::gui {
namespace {

using namespace std::chrono_literals;

// One call to notify_icon. The texts are copied into strings, since the data passed in need not
// outlive the call.
struct Call {
    DWORD message;
    UINT flags;
    std::wstring title, text;
};
std::vector<Call> calls;
std::vector<std::filesystem::path> shown;
// Whether the pretended notification area accepts icons. It is shared by the tests, so each sets
// the value it needs.
bool area_present = true;

// Clears what earlier notifiers recorded, so the counts after each construction start from zero.
TrayCalls recording() {
    calls.clear();
    shown.clear();
    TrayCalls tray;
    tray.notify_icon = [](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
        calls.push_back({message, data->uFlags, data->szInfoTitle, data->szInfo});
        // Without an area each request fails except the delete, which always reports success.
        return area_present || message == NIM_DELETE;
    };
    tray.show_file = [](const std::filesystem::path& file) { shown.push_back(file); };
    return tray;
}

Received arrival(const std::string& name, std::uint64_t size) {
    Received entry;
    entry.client = "192.0.2.10";
    entry.device = Device{Device::Kind::android, "Pixel 8"};
    entry.name = name;
    entry.size = size;
    entry.path = "C:/Users/an/Downloads/Dropvane/" + name;
    return entry;
}

struct TrayWindow {
    // A message-only window: it is never visible but gives the notifier a real handle to work
    // with.
    HWND window = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SharedState state = std::make_shared<Locked<AppState>>();
    ~TrayWindow() { DestroyWindow(window); }
};

TEST(TrayNotifier, OneBalloonPerBatchAndItsClickShowsTheFile) {
    area_present = true;
    TrayWindow tray;
    tray.state->with_lock([](AppState& s) { s.lang = "en"; });
    {
        TrayNotifier notifier(
            tray.window, tray.state, [] { return false; }, recording());
        notifier.add(arrival("a.jpg", 1024));
        notifier.add(arrival("b.jpg", 2048));
        notifier.on_timer(MonotonicClock::now());  // not due yet
        EXPECT_TRUE(calls.empty());
        // Passing a later time to on_timer stands in for waiting. The quiet period counts from the
        // last arrival, so this moment is just past it.
        notifier.on_timer(MonotonicClock::now() + notice_quiet);
        // The icon is added only when there is a balloon to show: add, set the version, then
        // modify with the text.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));
        EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_SETVERSION));
        EXPECT_EQ(calls[2].message, static_cast<DWORD>(NIM_MODIFY));
        EXPECT_EQ(calls[2].flags, static_cast<UINT>(NIF_INFO));
        EXPECT_EQ(calls[2].title, L"Dropvane");
        // 1024 + 2048 = 3072 bytes, which is 3.0 KB in units of 1024.
        EXPECT_EQ(calls[2].text, L"2 files from Android phone (Pixel 8) (3.0 KB)");

        // In version 4 of the shell's icon messages the low word holds the event and the high word
        // the icon's id, here 1.
        notifier.on_icon_message(MAKELPARAM(WM_MOUSEMOVE, 1));
        EXPECT_TRUE(shown.empty());
        notifier.on_icon_message(MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
        // As with a batch elsewhere, the click shows the last file that arrived.
        EXPECT_EQ(shown, std::vector<std::filesystem::path>{"C:/Users/an/Downloads/Dropvane/b.jpg"});
    }
    EXPECT_EQ(calls.back().message, static_cast<DWORD>(NIM_DELETE));  // the icon leaves with the notifier
}

TEST(TrayNotifier, WithoutANotificationAreaOrWithTheWindowInFrontNothingShows) {
    TrayWindow tray;
    area_present = false;
    {
        TrayNotifier notifier(
            tray.window, tray.state, [] { return false; }, recording());
        notifier.add(arrival("a.jpg", 1));
        notifier.on_timer(MonotonicClock::now() + notice_longest);
        // The one call is the refused NIM_ADD; neither the version nor a balloon follows it.
        EXPECT_EQ(calls.size(), 1u);  // the icon was refused: no balloon
        notifier.on_icon_message(MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
        EXPECT_TRUE(shown.empty());
    }
    // The count is unchanged after destruction: an icon that was never added is not deleted.
    EXPECT_EQ(calls.size(), 1u);  // nothing to remove
    area_present = true;
    {
        TrayNotifier notifier(
            tray.window, tray.state, [] { return true; }, recording());
        notifier.add(arrival("a.jpg", 1));
        notifier.on_timer(MonotonicClock::now() + notice_longest);
        // With the window in front not even the icon is added.
        EXPECT_TRUE(calls.empty());
    }
}

// Kept running with the window closed: the icon stays, a click on it or its menu's first
// command opens the window, the last quits; balloons go to the same icon.
TEST(TrayNotifier, AKeptIconOpensTheWindowAndQuitsAndCarriesTheBalloons) {
    area_present = true;
    TrayWindow tray;
    tray.state->with_lock([](AppState& s) { s.lang = "en"; });
    std::vector<std::string> done;
    {
        TrayNotifier notifier(
            tray.window, tray.state, [] { return false; }, recording());
        // Before the icon is kept, a click on it does nothing.
        EXPECT_FALSE(notifier.on_command(TrayNotifier::open_command));
        TrayMenu menu{[&done] { done.push_back("open"); }, [&done] { done.push_back("quit"); },
                      [] { return TrayTexts{"Open Dropvane", "Same Wi-Fi: on", "Anywhere: off", "Quit", "Tip"}; }};
        // Keeping the icon adds it at once, before there is any arrival.
        ASSERT_TRUE(notifier.keep_icon(menu));
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));
        EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_SETVERSION));

        notifier.on_icon_message(MAKELPARAM(WM_MOUSEMOVE, 1));
        notifier.on_icon_message(MAKELPARAM(NIN_SELECT, 1));
        notifier.on_icon_message(MAKELPARAM(NIN_KEYSELECT, 1));
        EXPECT_TRUE(notifier.on_command(TrayNotifier::open_command));
        EXPECT_FALSE(notifier.on_command(0x1234));  // another control's
        EXPECT_TRUE(notifier.on_command(TrayNotifier::quit_command));
        // The three opens come from the mouse select, the keyboard select and the menu command;
        // the mouse move and the unknown command add nothing.
        EXPECT_EQ(done, (std::vector<std::string>{"open", "open", "open", "quit"}));

        notifier.add(arrival("a.jpg", 1));
        notifier.on_timer(MonotonicClock::now() + notice_longest);
        // The balloon reuses the kept icon, so only a NIM_MODIFY joins the two calls made by
        // keep_icon.
        ASSERT_EQ(calls.size(), 3u);  // no second icon
        EXPECT_EQ(calls[2].message, static_cast<DWORD>(NIM_MODIFY));
        // A single file is named in the text, where a batch gives a count.
        EXPECT_EQ(calls[2].text, L"a.jpg from Android phone (Pixel 8) (1 B)");
    }
    EXPECT_EQ(calls.back().message, static_cast<DWORD>(NIM_DELETE));

    area_present = false;
    TrayNotifier notifier(
        tray.window, tray.state, [] { return false; }, recording());
    // When the area refuses the icon, keep_icon says so, and the caller knows there is no icon
    // from which to reopen the window.
    EXPECT_FALSE(notifier.keep_icon({[] {}, [] {}, [] { return TrayTexts{}; }}));
    area_present = true;
}

}  // namespace
}  // namespace dropvane::gui
