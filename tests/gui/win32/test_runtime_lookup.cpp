// Finding the WebView2 runtime: the search order over a stand-in registry, environment and
// runtime DLLs, then the same search reading the system itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "gui/win32/runtime_search.h"
#include "gui/win32/web_view_host.h"

namespace dropvane::gui {
namespace {
namespace fs = std::filesystem;

// Each channel is known by the key that the search hands to registered_folder. Registration also
// uses the stable one as the last part of its registry path.
constexpr std::wstring_view stable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::wstring_view beta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr std::wstring_view dev = L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
constexpr std::wstring_view canary = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";

fs::path dll_in(const std::wstring& folder) { return fs::path(folder) / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll"; }

// value() throws when the text does not parse, so a mistyped version in the table cannot pass as a
// missing one.
RuntimeVersion version(std::wstring_view text) { return RuntimeVersion::parse(text).value(); }

TEST(RuntimeLookup, ReadsVersionsAsTheRuntimeWritesThem) {
    EXPECT_EQ(RuntimeVersion::parse(L"120.0.2210.91"), (RuntimeVersion{{120, 0, 2210, 91}}));
    // The channel name after the version is accepted and ignored.
    EXPECT_EQ(RuntimeVersion::parse(L"113.0.1774.30 beta"), (RuntimeVersion{{113, 0, 1774, 30}}));
    // In turn: nothing, three parts, an empty part, a leading letter, and a number too large for
    // 32 bits.
    for (const wchar_t* bad : {L"", L"120.0.2210", L"120..2210.91", L"v120.0.2210.91", L"1200000000000.0.0.0"}) {
        EXPECT_FALSE(RuntimeVersion::parse(bad)) << bad;
    }
    // Parts are compared as numbers: as text, "99" would come after "100" and "9" after "30".
    EXPECT_LT(version(L"99.0.1150.55"), version(L"100.0.1185.36"));
    EXPECT_LT(version(L"113.0.1774.9"), version(L"113.0.1774.30"));
    EXPECT_EQ(version(L"86.0.616.0").text(), L"86.0.616.0");
}

// A registration: which channel, for whom, the folder it names and the version of the DLL
// there (none: the folder has no runtime).
struct Installed {
    std::wstring_view channel;
    HKEY root;
    std::wstring folder;
    const wchar_t* dll_version;
};

struct Case {
    const char* name;
    std::vector<Installed> installed;
    const wchar_t* override_folder;  // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER; null: not set
    // The version of the DLL in the override folder; null: the folder holds no runtime.
    const wchar_t* override_version;
    // What is found: a folder (empty: nothing), whether it is too old, and its version.
    std::wstring found;
    bool too_old;
    // The default fits registered runtimes, so just the cases that find the override folder name a
    // kind.
    RuntimeSearch::Kind kind = RuntimeSearch::Kind::installed;
};

// The rules the table pins down: an override folder decides alone, even when it has no runtime.
// Otherwise the channels are tried in order, and within a channel the user's registration before
// the machine's, so a machine-wide dev beats a user's canary. The first version that is new enough
// wins. If none is, the newest of the old ones is reported as too old.
TEST(RuntimeLookup, SearchesAsTheOfficialLoaderDoes) {
    const HKEY user = HKEY_CURRENT_USER, machine = HKEY_LOCAL_MACHINE;
    const std::wstring user_stable =
        L"C:\\Users\\An\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91";
    const std::wstring machine_stable = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\119.0.2151.97";
    const std::wstring beta_folder = L"C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\121.0.2277.4";
    const std::wstring dev_folder = L"C:\\Program Files (x86)\\Microsoft\\Edge Dev\\Application\\122.0.2325.0";
    const std::wstring canary_folder = L"C:\\Users\\An\\AppData\\Local\\Microsoft\\Edge SxS\\Application\\123.0.2380.0";
    const std::wstring fixed = L"D:\\Runtime\\Microsoft.WebView2.FixedVersionRuntime.118.0.2088.76.x64";
    using Kind = RuntimeSearch::Kind;

    const Case cases[] = {
        {"nothing installed", {}, nullptr, nullptr, L"", false},
        {"for this user", {{stable, user, user_stable, L"120.0.2210.91"}}, nullptr, nullptr, user_stable, false},
        {"for the machine",
         {{stable, machine, machine_stable, L"119.0.2151.97"}},
         nullptr,
         nullptr,
         machine_stable,
         false},
        {"for both: the user's first",
         {{stable, machine, machine_stable, L"119.0.2151.97"}, {stable, user, user_stable, L"120.0.2210.91"}},
         nullptr,
         nullptr,
         user_stable,
         false},
        {"the user's registration without its files",
         {{stable, user, user_stable, nullptr}, {stable, machine, machine_stable, L"119.0.2151.97"}},
         nullptr,
         nullptr,
         machine_stable,
         false},
        {"the override wins over what is installed",
         {{stable, user, user_stable, L"120.0.2210.91"}},
         fixed.c_str(),
         L"118.0.2088.76",
         fixed,
         false,
         Kind::fixed_folder},
        {"an override without a runtime is not passed over",
         {{stable, user, user_stable, L"120.0.2210.91"}},
         fixed.c_str(),
         nullptr,
         L"",
         false},
        {"an empty override is no override",
         {{stable, user, user_stable, L"120.0.2210.91"}},
         L"",
         nullptr,
         user_stable,
         false},
        {"no stable: the first preview channel in order",
         {{canary, user, canary_folder, L"123.0.2380.0"}, {dev, machine, dev_folder, L"122.0.2325.0"}},
         nullptr,
         nullptr,
         dev_folder,
         false},
        {"stable keeps previews out",
         {{beta, machine, beta_folder, L"121.0.2277.4"}, {stable, machine, machine_stable, L"119.0.2151.97"}},
         nullptr,
         nullptr,
         machine_stable,
         false},
        {"a preview where stable is too old",
         {{stable, machine, machine_stable, L"85.0.564.68"}, {beta, machine, beta_folder, L"121.0.2277.4"}},
         nullptr,
         nullptr,
         beta_folder,
         false},
        {"the oldest usable version",
         {{stable, user, user_stable, L"86.0.616.0"}},
         nullptr,
         nullptr,
         user_stable,
         false},
        {"only too old: the newest of them",
         {{stable, user, user_stable, L"84.0.522.63"},
          {stable, machine, machine_stable, L"86.0.615.9"},
          {canary, user, canary_folder, L"80.0.361.5"}},
         nullptr,
         nullptr,
         machine_stable,
         true},
        {"an override too old",
         {{stable, user, user_stable, L"120.0.2210.91"}},
         fixed.c_str(),
         L"85.0.564.70",
         fixed,
         true,
         Kind::fixed_folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands for the disk: a path that is not in the map has no DLL.
        std::map<fs::path, RuntimeVersion> dlls;
        for (const Installed& i : c.installed) {
            // A registration without a version is still returned by the lookup below, but its DLL
            // is absent, so the search has to go on to the next one.
            if (i.dll_version) dlls[dll_in(i.folder)] = version(i.dll_version);
        }
        // Both parts are needed: with a folder but no version, the override is set and leads to
        // nothing.
        if (c.override_folder && c.override_version) dlls[dll_in(c.override_folder)] = version(c.override_version);
        // Three functions take the place of the system: the registered folder, an environment
        // variable, and the version of a DLL. They capture this round's case and map by reference,
        // so they must not be used after it.
        RuntimeSources sources{
            [&](HKEY root, std::wstring_view channel) -> std::optional<std::wstring> {
                for (const Installed& i : c.installed) {
                    if (i.root == root && i.channel == channel) return i.folder;
                }
                return std::nullopt;
            },
            [&](std::wstring_view name) -> std::optional<std::wstring> {
                // An empty override is returned as a set variable with empty text; treating it as
                // no override is left to the search.
                if (name == L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER" && c.override_folder) return c.override_folder;
                return std::nullopt;
            },
            [&](const fs::path& dll) -> std::optional<RuntimeVersion> {
                auto found = dlls.find(dll);
                if (found == dlls.end()) return std::nullopt;
                return found->second;
            },
        };
        RuntimeSearch search = search_runtime(sources);
        if (c.found.empty()) {
            EXPECT_FALSE(search.dll);
            // Without a DLL there is no version, age or kind to compare.
            continue;
        }
        ASSERT_TRUE(search.dll);
        EXPECT_EQ(*search.dll, dll_in(c.found));
        // at() throws for a path that is not in the map, so a wrong folder in the table cannot
        // slip through as a default version.
        EXPECT_EQ(search.version, dlls.at(dll_in(c.found)));
        EXPECT_EQ(search.too_old, c.too_old);
        EXPECT_EQ(search.kind, c.kind);

        // What the window gets: a runtime to start only when it is new enough (these DLLs
        // cannot be loaded, so none starts; a too old one is reported as such).
        FoundRuntime found = find_web_view_runtime(fs::temp_directory_path(), sources);
        EXPECT_FALSE(found.create);
        EXPECT_EQ(found.search.too_old, c.too_old);
    }
}

// The user's registration, set for one test and removed after it; the test prefix has no
// machine-wide one (Wine has no runtime).
struct Registration {
    // Creates the key and stores the folder in its EBWebView value. Creating and deleting both
    // name the 32-bit registry view, so that they mean the same key.
    explicit Registration(const fs::path& folder) {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, key_name().c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                        &key, nullptr);
        std::wstring value = folder.wstring();
        // The size is in bytes and includes the closing null: a folder of 10 characters takes 11
        // times 2, or 22 bytes.
        RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    ~Registration() { RegDeleteKeyExW(HKEY_CURRENT_USER, key_name().c_str(), KEY_WOW64_32KEY, 0); }
    static std::wstring key_name() { return L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(stable); }
};

TEST(RuntimeLookup, ReadsTheSystemsRegistrationEnvironmentAndDllVersions) {
    RuntimeSources system = system_runtime_sources();
    // Stops before anything is written: with a real registration present, the test would overwrite
    // its value and then delete its key.
    ASSERT_FALSE(system.registered_folder(HKEY_CURRENT_USER, stable)) << "this prefix has a runtime registered already";

    // The folder is never created, as the lookup under test reports what the registry says and
    // does not look at the disk. The accented name checks that the text comes back unchanged.
    fs::path folder = fs::temp_directory_path() / L"dropvane-runtime-Tiếng" / L"120.0.2210.91";
    {
        // Lives until the end of this block, so the check after it sees the registry without the
        // key.
        Registration registered(folder);
        EXPECT_EQ(system.registered_folder(HKEY_CURRENT_USER, stable), folder.wstring());
        // The key belongs to the stable channel alone, so asking for another channel must still
        // find nothing.
        EXPECT_FALSE(system.registered_folder(HKEY_CURRENT_USER, beta));
    }
    EXPECT_FALSE(system.registered_folder(HKEY_CURRENT_USER, stable));

    ASSERT_TRUE(SetEnvironmentVariableW(L"DROPVANE_TEST_FOLDER", L"D:\\Thư mục"));
    EXPECT_EQ(system.environment(L"DROPVANE_TEST_FOLDER"), L"D:\\Thư mục");
    // A null value deletes the variable, which the lookup must then report as not set rather than
    // as empty.
    SetEnvironmentVariableW(L"DROPVANE_TEST_FOLDER", nullptr);
    EXPECT_FALSE(system.environment(L"DROPVANE_TEST_FOLDER"));

    // A system DLL carries its version; a file that is no DLL has none, nor does a missing one.
    wchar_t system_folder[MAX_PATH];
    // GetSystemDirectoryW returns 0 on failure and would leave the buffer without a usable path.
    ASSERT_GT(GetSystemDirectoryW(system_folder, MAX_PATH), 0u);
    auto kernel = system.dll_version(fs::path(system_folder) / L"kernel32.dll");
    ASSERT_TRUE(kernel);
    // The exact version depends on the system, so the test asks just for a first part above 0.
    EXPECT_GT(kernel->parts[0], 0u);
    fs::path not_a_dll = fs::temp_directory_path() / L"dropvane-not-a-dll.dll";
    // The temporary stream closes the file at the end of this statement, before its version is
    // read.
    std::ofstream(not_a_dll) << "not a DLL";
    EXPECT_FALSE(system.dll_version(not_a_dll));
    fs::remove(not_a_dll);
    // The same path again, now with the file gone.
    EXPECT_FALSE(system.dll_version(not_a_dll));
}

}  // namespace
}  // namespace dropvane::gui
