/*
 * Decides at startup whether the web view can start and, when it cannot, fills the window with an
 * explanation and a button that opens the page in a browser. The reason picks one bilingual
 * message, whose slots are filled with versions or an error code. The two controls are created
 * with no size, so the owner must call layout before anything is visible, and again when the
 * client area or the DPI changes. The window's WM_COMMAND messages go through handle_command,
 * which reacts to the button alone.
 */
#include "gui/win32/missing_runtime.h"

#include <shellapi.h>

#include <cstdio>
#include <vector>

#include "platform/win32/wide.h"
#include "util/messages.h"

namespace dropvane::gui {

namespace {

constexpr int button_id = 1001;

// Converts a length given at 96 DPI, rounding to the nearest pixel: 32 at 144 DPI becomes 48.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// `text` with each "{}" replaced by the next of `values`.
std::string fill(std::string_view text, const std::vector<std::string>& values) {
    std::string result;
    auto value = values.begin();
    for (std::size_t at = 0; at < text.size();) {
        std::size_t slot = text.find("{}", at);
        // With no slot left, or no value left to fill one, the rest is copied as it is, so surplus
        // slots stay visible as "{}".
        if (slot == std::string_view::npos || value == values.end()) {
            result += text.substr(at);
            break;
        }
        result += text.substr(at, slot - at);
        result += *value++;
        // Continues behind the slot in the source text, so a "{}" inside an inserted value is not
        // filled again.
        at = slot + 2;
    }
    return result;
}

std::string error_code(HRESULT code) {
    // Ten characters and the terminator fit: E_FAIL gives "0x80004005".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

}  // namespace

std::optional<NoticeReason> notice_at_start(HRESULT ole, bool runtime_found, const RuntimeSearch& search) {
    // An OLE failure comes first because it rules out the web view even when a runtime was found.
    if (FAILED(ole)) return NoticeReason{NoticeReason::Kind::ole, ole};
    if (runtime_found) return std::nullopt;
    if (search.too_old) return NoticeReason{NoticeReason::Kind::too_old, S_OK, search.version};
    // The defaults of NoticeReason mean a missing runtime.
    return NoticeReason{};
}

std::wstring MissingRuntimeNotice::text(const NoticeReason& reason) {
    using Kind = NoticeReason::Kind;
    const Message& message = reason.kind == Kind::too_old  ? messages::old_runtime_notice
                             : reason.kind == Kind::failed ? messages::runtime_failed_notice
                             : reason.kind == Kind::ole    ? messages::ole_failed_notice
                                                           : messages::missing_runtime_notice;
    std::vector<std::string> values;
    std::string version = platform::win32::narrow(reason.version.text());
    std::string needed = platform::win32::narrow(oldest_usable_runtime.text());
    std::string code = error_code(reason.code);
    // The order matters, as fill works from left to right: the found version goes into the first
    // slot, the needed one into the second. For Kind::missing the list stays empty and the text is
    // unchanged.
    if (reason.kind == Kind::too_old) values = {version, needed};
    if (reason.kind == Kind::failed || reason.kind == Kind::ole) values = {code};
    return platform::win32::widen(fill(message.vi, values) + "\r\n\r\n" + fill(message.en, values));
}

const wchar_t* MissingRuntimeNotice::button_text() {
    // Static, so that the returned pointer stays valid after the call.
    static const std::wstring label = platform::win32::widen(messages::open_in_browser.in_every_language());
    return label.c_str();
}

MissingRuntimeNotice::MissingRuntimeNotice(HWND window, std::string page_address, const NoticeReason& reason)
    : window_(window), page_address_(std::move(page_address)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    message_ = CreateWindowExW(0, L"STATIC", text(reason).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0,
                               0, 0, window, nullptr, instance, nullptr);
    button_ = CreateWindowExW(0, L"BUTTON", button_text(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0,
                              0, 0, 0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(button_id)), instance,
                              nullptr);
    SetFocus(button_);
}

MissingRuntimeNotice::~MissingRuntimeNotice() {
    // Destroying the parent window destroys its children too, so either control may be gone
    // already. The font goes last, once no control can still draw with it.
    if (IsWindow(message_)) DestroyWindow(message_);
    if (IsWindow(button_)) DestroyWindow(button_);
    if (font_) DeleteObject(font_);
}

void MissingRuntimeNotice::layout(RECT client, UINT dpi) {
    // The font is rebuilt only for a new DPI. font_dpi_ starts at 0, which makes the first call
    // build one, and is set only on success, so a failed attempt is repeated at the next layout.
    if (dpi != font_dpi_) {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
            // A quarter larger than the system's message font; a height of -12 becomes -15, the
            // sign keeping its meaning.
            metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, 5, 4);
            if (HFONT font = CreateFontIndirectW(&metrics.lfMessageFont)) {
                SendMessageW(message_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
                SendMessageW(button_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
                // Both controls have the new font by now, so the old one is no longer in use.
                if (font_) DeleteObject(font_);
                font_ = font;
                font_dpi_ = dpi;
            }
        }
    }
    int margin = scaled(32, dpi);
    int width = (client.right - client.left) - 2 * margin;
    int text_height = scaled(180, dpi);
    MoveWindow(message_, margin, margin, width, text_height, TRUE);
    MoveWindow(button_, margin, margin + text_height + scaled(16, dpi), scaled(360, dpi), scaled(40, dpi), TRUE);
    // The text flows anew: nothing of its old lines may stay.
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

bool MissingRuntimeNotice::handle_command(WPARAM command) {
    // The low word holds the control's id; other commands are left to the caller.
    if (LOWORD(command) != button_id) return false;
    // The default browser opens the page; a failure leaves the notice as it is.
    (void)ShellExecuteW(window_, L"open", platform::win32::widen(page_address_).c_str(), nullptr, nullptr,
                        SW_SHOWNORMAL);
    return true;
}

}  // namespace dropvane::gui
