#pragma once

#include <windows.h>

#include <array>
#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dropvane::gui {

// A runtime's version, "120.0.2210.91".
struct RuntimeVersion {
    std::array<unsigned, 4> parts{};

    // The leading four numbers of `text` ("113.0.1774.30 beta" included); nothing when it
    // does not start with them.
    static std::optional<RuntimeVersion> parse(std::wstring_view text);
    std::wstring text() const;
    auto operator<=>(const RuntimeVersion&) const = default;
};

// The oldest runtime the window works with: every interface it needs from the start is there.
inline constexpr RuntimeVersion oldest_usable_runtime{{86, 0, 616, 0}};
// From this version on the page can hand dropped files to the program itself.
inline constexpr RuntimeVersion first_runtime_with_file_messages{{113, 0, 1774, 30}};

// What the search reads of the system, so that a test can stand in for it.
struct RuntimeSources {
    // The value EBWebView that a channel's installer registered under `root`, or nothing.
    std::function<std::optional<std::wstring>(HKEY root, std::wstring_view channel)> registered_folder;
    std::function<std::optional<std::wstring>(std::wstring_view name)> environment;
    // The version of the runtime DLL at `dll`; nothing when there is none.
    std::function<std::optional<RuntimeVersion>(const std::filesystem::path& dll)> dll_version;
};

struct RuntimeSearch {
    enum class Kind { installed = 0, fixed_folder = 1 };  // as the runtime's own entry takes it

    std::optional<std::filesystem::path> dll;  // the runtime to use, if any
    Kind kind = Kind::installed;
    RuntimeVersion version{};
    // Only runtimes older than oldest_usable_runtime were found; `version` is the newest of them.
    bool too_old = false;
};

// Looks for the runtime as its official loader does: the folder that WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// names, and nothing else, when the variable is set; else the stable runtime, installed for this user,
// then for the machine; then the Beta, Dev and Canary channels of Edge, each the same way, only when no
// usable stable runtime is there.
RuntimeSearch search_runtime(const RuntimeSources& sources);

// The system itself: the registry's 32-bit view, the process's environment, the DLL's version resource.
RuntimeSources system_runtime_sources();

}  // namespace dropvane::gui
