// Finding the installed WebView2 runtime from what its installer registered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "gui/win32/web_view_host.h"

namespace dropvane::gui {
namespace {
namespace fs = std::filesystem;

constexpr const wchar_t* client_state =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The user's registration, set for one test and removed after it; the test prefix has no
// machine-wide one (Wine has no runtime).
struct Registration {
    explicit Registration(const fs::path& folder) {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, client_state, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key,
                        nullptr);
        std::wstring value = folder.wstring();
        RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    ~Registration() { RegDeleteKeyExW(HKEY_CURRENT_USER, client_state, KEY_WOW64_32KEY, 0); }
};

TEST(RuntimeLookup, FindsTheRegisteredRuntimeOnlyWhereItsDllIs) {
    ASSERT_FALSE(installed_runtime_dll()) << "this prefix has a runtime registered already";

    fs::path folder = fs::temp_directory_path() / L"dropvane-runtime-Tiếng" / L"120.0.2210.91";
    fs::remove_all(folder.parent_path());
    fs::path dll = folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    fs::create_directories(dll.parent_path());
    {
        Registration registered(folder);
        EXPECT_FALSE(installed_runtime_dll()) << "registered, but the DLL is missing";
        std::ofstream(dll) << "not a DLL";
        EXPECT_EQ(installed_runtime_dll(), dll);
        // A DLL that cannot be loaded is no runtime: the window shows its notice instead.
        EXPECT_FALSE(find_web_view_runtime(folder));
    }
    EXPECT_FALSE(installed_runtime_dll());
    fs::remove_all(folder.parent_path());
}

}  // namespace
}  // namespace dropvane::gui
