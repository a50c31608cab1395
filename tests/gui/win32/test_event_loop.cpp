// The window's event loop: events posted from any thread are handled on the window's thread,
// in order, and a loop that has ended refuses them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "gui/win32/event_loop.h"

namespace dropvane::gui {
namespace {

struct LoopWindow {
    HWND window = nullptr;
    std::shared_ptr<WindowThreadLoop> loop;
    std::vector<std::string> handled;
    std::vector<DWORD> threads;

    LoopWindow() {
        window = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        loop = WindowThreadLoop::create(window, [this](UserEvent& event) {
            handled.push_back(std::visit([](auto& e) -> std::string {
                if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Script>) return e.text;
                else if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Pick>)
                    return "pick " + e.kind;
                else if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Arrived>)
                    return "arrived " + e.entry.name;
                else if constexpr (std::is_same_v<std::decay_t<decltype(e)>, AccessAsked>)
                    return "asked " + e.code;
                else if constexpr (std::is_same_v<std::decay_t<decltype(e)>, BringWindowToFront>)
                    return "to front";
                else
                    return "close asked";
            }, event));
            threads.push_back(GetCurrentThreadId());
        });
    }
    ~LoopWindow() { DestroyWindow(window); }

    // What the window procedure does with the messages that reach it.
    void pump() {
        MSG message;
        while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
            if (message.message == WindowThreadLoop::wake_message) loop->handle_queued();
        }
    }
};

TEST(WindowThreadLoop, HandlesEventsFromOtherThreadsOnTheWindowThreadInOrder) {
    LoopWindow w;
    ASSERT_NE(w.window, nullptr);
    std::thread([&] {
        EXPECT_TRUE(w.loop->post_event(Script{"dragHL(true)"}));
        EXPECT_TRUE(w.loop->post_event(Pick{"files"}));
        EXPECT_TRUE(w.loop->post_event(Script{"refresh()"}));
    }).join();
    EXPECT_TRUE(w.handled.empty());  // nothing runs on the posting thread
    w.pump();
    EXPECT_EQ(w.handled, (std::vector<std::string>{"dragHL(true)", "pick files", "refresh()"}));
    for (DWORD thread : w.threads) EXPECT_EQ(thread, GetCurrentThreadId());
}

TEST(WindowThreadLoop, AnEventPostedWhileOneIsHandledWaitsForIt) {
    LoopWindow w;
    // A dialog runs a nested message loop inside the handler: the later event must not run inside it.
    w.loop = WindowThreadLoop::create(w.window, [&w](UserEvent& event) {
        auto* script = std::get_if<Script>(&event);
        w.handled.push_back("begin " + script->text);
        if (script->text == "first") {
            w.loop->post_event(Script{"second"});
            w.pump();
        }
        w.handled.push_back("end " + script->text);
    });
    w.loop->post_event(Script{"first"});
    w.pump();
    EXPECT_EQ(w.handled, (std::vector<std::string>{"begin first", "end first", "begin second", "end second"}));
}

TEST(WindowThreadLoop, RefusesEventsOnceEnded) {
    LoopWindow w;
    w.loop->post_event(Script{"dropped"});
    w.loop->end();
    EXPECT_FALSE(w.loop->post_event(Script{"late"}));
    w.pump();
    EXPECT_TRUE(w.handled.empty());
}

}  // namespace
}  // namespace dropvane::gui
