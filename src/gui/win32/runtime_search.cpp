/*
 * Finds an installed WebView2 runtime and judges whether it is new enough. search_runtime walks
 * the possible places in order of preference and passes each folder to consider, which keeps the
 * best candidate so far in the RuntimeSearch. System access goes through the functions in
 * RuntimeSources, and system_runtime_sources supplies the ones that read the registry, the
 * environment and the DLL's version resource. A place that cannot be read counts as having no
 * runtime, so the search moves on without an error.
 */
#include "gui/win32/runtime_search.h"

#include <cwctype>
#include <vector>

namespace dropvane::gui {
namespace fs = std::filesystem;

namespace {

// The client ids under which Edge Update registers the runtime and the three preview channels
// of Edge, which carry the same runtime.
constexpr std::wstring_view stable_channel = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::wstring_view preview_channels[] = {
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",  // Beta
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",  // Dev
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",  // Canary
};

fs::path runtime_dll(const fs::path& folder) { return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll"; }

// Keeps the first usable runtime, or else the newest of those too old.
void consider(RuntimeSearch& search, const RuntimeSources& sources, const fs::path& folder, RuntimeSearch::Kind kind) {
    // A usable runtime is final, so the order of the calls decides between usable ones, not their
    // versions.
    if (search.dll && !search.too_old) return;
    fs::path dll = runtime_dll(folder);
    auto version = sources.dll_version(dll);
    if (!version) return;
    bool usable = *version >= oldest_usable_runtime;
    if (!usable && search.dll && search.version >= *version) return;
    search.dll = dll;
    search.kind = kind;
    search.version = *version;
    search.too_old = !usable;
}

void search_channel(RuntimeSearch& search, const RuntimeSources& sources, std::wstring_view channel) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        auto folder = sources.registered_folder(root, channel);
        if (folder && !folder->empty()) consider(search, sources, *folder, RuntimeSearch::Kind::installed);
    }
}

// Asks for the size first, then reads the text. A value that is absent, of another type or longer
// by the second call gives nothing.
std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* name) {
    DWORD size = 0;
    constexpr DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY;
    if (RegGetValueW(root, key.c_str(), name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    // The size is in bytes, hence the division; one more character leaves room for a terminator.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key.c_str(), name, flags, nullptr, text.data(), &size) != ERROR_SUCCESS) return std::nullopt;
    // Cuts the buffer at the first terminator, which would otherwise count as part of the path.
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

std::optional<RuntimeVersion> file_version(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
    if (size == 0) return std::nullopt;
    std::vector<char> info(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data())) return std::nullopt;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block "\\" holds the fixed version data; `fixed` points into `info` and must not
    // outlive it.
    if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed)
        return std::nullopt;
    // Each 32-bit half packs two numbers, the high word first: 120.0.2210.91 is stored as
    // 0x00780000 and 0x08A2005B.
    return RuntimeVersion{{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)}};
}

}  // namespace

// Reads four groups of digits with a dot before all but the first. "113.0" fails at the third
// group for want of a dot, and "113..1" fails because a group is empty.
std::optional<RuntimeVersion> RuntimeVersion::parse(std::wstring_view text) {
    RuntimeVersion version;
    std::size_t at = 0;
    for (std::size_t part = 0; part < version.parts.size(); ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != L'.') return std::nullopt;
            ++at;
        }
        std::size_t start = at;
        // At most nine digits are read per group, so the value stays below 1,000,000,000 and fits
        // an unsigned.
        unsigned long long value = 0;
        while (at < text.size() && std::iswdigit(text[at]) && at - start < 9) value = value * 10 + (text[at++] - L'0');
        if (at == start) return std::nullopt;
        version.parts[part] = static_cast<unsigned>(value);
    }
    return version;
}

std::wstring RuntimeVersion::text() const {
    return std::to_wstring(parts[0]) + L"." + std::to_wstring(parts[1]) + L"." + std::to_wstring(parts[2]) + L"." +
           std::to_wstring(parts[3]);
}

RuntimeSearch search_runtime(const RuntimeSources& sources) {
    RuntimeSearch search;
    auto fixed_folder = sources.environment(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
    // An empty variable counts as unset. Otherwise the search ends here, even when the folder
    // holds no usable runtime.
    if (fixed_folder && !fixed_folder->empty()) {
        consider(search, sources, *fixed_folder, RuntimeSearch::Kind::fixed_folder);
        return search;
    }
    search_channel(search, sources, stable_channel);
    for (std::wstring_view channel : preview_channels) search_channel(search, sources, channel);
    return search;
}

RuntimeSources system_runtime_sources() {
    return {
        [](HKEY root, std::wstring_view channel) {
            return registry_text(root, L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(channel),
                                 L"EBWebView");
        },
        [](std::wstring_view name) -> std::optional<std::wstring> {
            std::wstring variable(name);
            DWORD size = GetEnvironmentVariableW(variable.c_str(), nullptr, 0);
            if (size == 0) return std::nullopt;
            std::wstring value(size, L'\0');
            // The first call counts the terminator and the second does not: "abc" gives 4, then 3,
            // and the resize drops the extra character.
            value.resize(GetEnvironmentVariableW(variable.c_str(), value.data(), size));
            return value;
        },
        file_version,
    };
}

}  // namespace dropvane::gui
