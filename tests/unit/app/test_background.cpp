/*
 * Tests the parts that let the program run on behind its tray icon: what closing the window does,
 * how the kept choice is read from its file, and which texts the tray shows. Each test walks a
 * table of cases and prints the failing case's input. The functions take what they need as
 * arguments, a state or a folder, so the cases do not depend on each other.
 */
#include "app/background.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/state.h"
#include "app/tray_texts.h"
#include "tests/unit/temp_dir.h"

namespace dropvane {
namespace {

TEST(CloseAction, FollowsTheChoiceOnlyWhereTheIconCanShow) {
    struct Case {
        bool tray, keep, offered, phones_came;
        CloseAction expected;
    };
    // The columns are tray, keep, offered and phones_came, and they weigh in that order. No icon
    // means quit, whatever the rest says; then keep means hide; an offer is left only when none
    // was made before and phones have come.
    const Case cases[] = {
        // Without an icon a hidden window could not be reached again: closing ends the program.
        {false, true, true, true, CloseAction::quit},
        {false, false, false, true, CloseAction::quit},
        {true, true, false, false, CloseAction::hide},
        {true, true, true, true, CloseAction::hide},
        // Asked once, and only once phones have used the link.
        {true, false, false, true, CloseAction::offer},
        {true, false, false, false, CloseAction::quit},
        {true, false, true, true, CloseAction::quit},
    };
    for (const Case& c : cases) {
        // The inner braces are the kept choice, the next value tells whether there is an icon, and
        // the last one is the same for every case.
        BackgroundState background{{c.keep, c.offered}, c.tray, false};
        EXPECT_EQ(close_action(background, c.phones_came), c.expected)
            << "tray " << c.tray << " keep " << c.keep << " offered " << c.offered << " phones " << c.phones_came;
    }
}

TEST(BackgroundChoice, ReadsWhatWasKeptAndTheDefaultsForAnythingElse) {
    struct Case {
        const char* content;  // nullptr: no file
        BackgroundChoice expected;
    };
    // Each field is read by itself: with only "offered" present, keepRunning falls back to false
    // while offered is still true. A value of another type counts as absent, and text that is no
    // object or breaks off gives both defaults.
    const Case cases[] = {
        {nullptr, {false, false}},
        {R"({"keepRunning":true,"offered":true})", {true, true}},
        {R"({"keepRunning":false,"offered":true})", {false, true}},
        {R"({"offered":true})", {false, true}},
        {R"({"keepRunning":"yes","offered":1})", {false, false}},
        {R"([true,true])", {false, false}},
        {"{\"keepRunning\":tr", {false, false}},
        {"", {false, false}},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so the nullptr case cannot find a file left by another one.
        // The stream below is a temporary that closes at the end of its statement, so the content
        // is written before it is loaded.
        TempDir folder;
        if (c.content) std::ofstream(folder.path() / "background.json", std::ios::binary) << c.content;
        EXPECT_EQ(load_background_choice(folder.path()), c.expected) << (c.content ? c.content : "(no file)");
    }
}

TEST(TrayTexts, NameTheAnywhereLinksStateInThePagesLanguage) {
    struct Case {
        TunnelStatus::State tunnel;
        const char* lang;
        TrayTexts expected;
    };
    // The states dl and starting share one text, so the menu does not tell a download from a
    // start.
    const Case cases[] = {
        {TunnelStatus::State::off, "en", {"Open Dropvane", "Same Wi-Fi: on", "Anywhere: off", "Quit", "Dropvane is receiving files"}},
        {TunnelStatus::State::dl, "en", {"Open Dropvane", "Same Wi-Fi: on", "Anywhere: starting", "Quit", "Dropvane is receiving files"}},
        {TunnelStatus::State::starting, "en", {"Open Dropvane", "Same Wi-Fi: on", "Anywhere: starting", "Quit", "Dropvane is receiving files"}},
        {TunnelStatus::State::on, "en", {"Open Dropvane", "Same Wi-Fi: on", "Anywhere: on", "Quit", "Dropvane is receiving files"}},
        {TunnelStatus::State::err, "en", {"Open Dropvane", "Same Wi-Fi: on", "Anywhere: failed", "Quit", "Dropvane is receiving files"}},
        {TunnelStatus::State::on, "vi", {"Mở Dropvane", "Cùng Wi-Fi: đang bật", "Qua Internet: bật", "Thoát", "Dropvane đang nhận file"}},
    };
    for (const Case& c : cases) {
        // Only the language and the tunnel are set; the Wi-Fi line reads "on" from the defaults of
        // AppState.
        AppState s;
        s.lang = c.lang;
        s.tunnel.state = c.tunnel;
        EXPECT_EQ(tray_texts(s), c.expected) << s.tunnel.word() << " " << c.lang;
    }
}

}  // namespace
}  // namespace dropvane
