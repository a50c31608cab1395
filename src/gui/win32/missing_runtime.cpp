#include "gui/win32/missing_runtime.h"

#include <shellapi.h>

#include "platform/win32/wide.h"
#include "util/messages.h"

namespace dropvane::gui {

namespace {

constexpr int button_id = 1001;

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

}  // namespace

const wchar_t* MissingRuntimeNotice::text() {
    static const std::wstring notice =
        platform::win32::widen(messages::missing_runtime_notice.in_every_language("\r\n\r\n"));
    return notice.c_str();
}

const wchar_t* MissingRuntimeNotice::button_text() {
    static const std::wstring label = platform::win32::widen(messages::open_in_browser.in_every_language());
    return label.c_str();
}

MissingRuntimeNotice::MissingRuntimeNotice(HWND window, std::string page_address)
    : window_(window), page_address_(std::move(page_address)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    message_ = CreateWindowExW(0, L"STATIC", text(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0,
                               window, nullptr, instance, nullptr);
    button_ = CreateWindowExW(0, L"BUTTON", button_text(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0,
                              0, 0, 0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(button_id)), instance,
                              nullptr);
    SetFocus(button_);
}

MissingRuntimeNotice::~MissingRuntimeNotice() {
    if (IsWindow(message_)) DestroyWindow(message_);
    if (IsWindow(button_)) DestroyWindow(button_);
    if (font_) DeleteObject(font_);
}

void MissingRuntimeNotice::layout(RECT client, UINT dpi) {
    if (dpi != font_dpi_) {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
            metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, 5, 4);
            if (HFONT font = CreateFontIndirectW(&metrics.lfMessageFont)) {
                SendMessageW(message_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
                SendMessageW(button_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
                if (font_) DeleteObject(font_);
                font_ = font;
                font_dpi_ = dpi;
            }
        }
    }
    int margin = scaled(32, dpi);
    int width = (client.right - client.left) - 2 * margin;
    int text_height = scaled(150, dpi);
    MoveWindow(message_, margin, margin, width, text_height, TRUE);
    MoveWindow(button_, margin, margin + text_height + scaled(16, dpi), scaled(360, dpi), scaled(40, dpi), TRUE);
    // The text flows anew: nothing of its old lines may stay.
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

bool MissingRuntimeNotice::handle_command(WPARAM command) {
    if (LOWORD(command) != button_id) return false;
    // The default browser opens the page; a failure leaves the notice as it is.
    (void)ShellExecuteW(window_, L"open", platform::win32::widen(page_address_).c_str(), nullptr, nullptr,
                        SW_SHOWNORMAL);
    return true;
}

}  // namespace dropvane::gui
