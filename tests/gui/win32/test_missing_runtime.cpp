// The notice the window shows in place of its page: the reason, in both languages, with what a
// person needs to look the failure up.
#include <gtest/gtest.h>

#include <ole2.h>

#include <string>
#include <vector>

#include "gui/win32/missing_runtime.h"

namespace dropvane::gui {
namespace {

bool has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

TEST(MissingRuntimeNotice, SaysWhyInBothLanguagesWithTheCodeOrVersion) {
    using Kind = NoticeReason::Kind;
    struct Case {
        NoticeReason reason;
        std::vector<const wchar_t*> shown;
    };
    const Case cases[] = {
        {{Kind::missing}, {L"chưa có Microsoft Edge WebView2 Runtime", L"does not have the Microsoft Edge WebView2"}},
        {{Kind::failed, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
         {L"không chạy được (mã lỗi 0x80070002)", L"could not run (error 0x80070002)"}},
        {{Kind::failed, E_ABORT}, {L"mã lỗi 0x80004004", L"error 0x80004004"}},
        {{Kind::ole, RPC_E_CHANGED_MODE}, {L"OleInitialize, mã lỗi 0x80010106", L"OleInitialize, error 0x80010106"}},
        {{Kind::too_old, S_OK, {{85, 0, 564, 70}}},
         {L"phiên bản 85.0.564.70, Dropvane cần 86.0.616.0", L"version 85.0.564.70, Dropvane needs 86.0.616.0"}},
    };
    for (const Case& c : cases) {
        std::wstring text = MissingRuntimeNotice::text(c.reason);
        SCOPED_TRACE(static_cast<int>(c.reason.kind));
        for (const wchar_t* part : c.shown) EXPECT_TRUE(has(text, part)) << part;
        // Every notice offers the browser and says how to quit; only the missing one says "missing".
        EXPECT_TRUE(has(text, L"open the page in your default browser"));
        EXPECT_EQ(has(text, L"does not have"), c.reason.kind == Kind::missing);
        EXPECT_FALSE(has(text, L"{}"));
    }
}

TEST(MissingRuntimeNotice, AFailedOleInitializeSaysSoWhateverTheRuntime) {
    // OLE refuses a thread that COM already runs multithreaded: a real failure of its own.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    HRESULT ole = OleInitialize(nullptr);
    EXPECT_EQ(ole, RPC_E_CHANGED_MODE);
    if (SUCCEEDED(ole)) OleUninitialize();
    CoUninitialize();

    RuntimeSearch found{std::filesystem::path(L"C:\\runtime\\EmbeddedBrowserWebView.dll")};
    auto reason = notice_at_start(ole, true, found);
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->kind, NoticeReason::Kind::ole);
    EXPECT_TRUE(has(MissingRuntimeNotice::text(*reason), L"OleInitialize, error 0x80010106"));

    EXPECT_FALSE(notice_at_start(S_OK, true, found));
    EXPECT_FALSE(notice_at_start(S_FALSE, true, found)) << "OLE already set up on the thread is no failure";
    EXPECT_EQ(notice_at_start(S_OK, false, {})->kind, NoticeReason::Kind::missing);
    RuntimeSearch old{found.dll, RuntimeSearch::Kind::installed, {{85, 0, 564, 70}}, true};
    auto too_old = notice_at_start(S_OK, false, old);
    ASSERT_TRUE(too_old);
    EXPECT_EQ(too_old->kind, NoticeReason::Kind::too_old);
    EXPECT_EQ(too_old->version, old.version);
}

}  // namespace
}  // namespace dropvane::gui
