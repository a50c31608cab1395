#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <shlobj.h>

#include <filesystem>

namespace dropvane::platform::win32 {

// The shell's calls that show a file selected in its folder; a test puts recording ones in.
struct ShellCalls {
    HRESULT (*parse_name)
    (const wchar_t* name, LPITEMIDLIST* id_list) = [](const wchar_t* name, LPITEMIDLIST* id_list) {
        return SHParseDisplayName(name, nullptr, id_list, 0, nullptr);
    };
    HRESULT (*open_and_select)
    (LPCITEMIDLIST folder) = [](LPCITEMIDLIST folder) {
        // The folder's own id list with no children: the item it names is selected.
        return SHOpenFolderAndSelectItems(folder, 0, nullptr, 0);
    };
    void (*free_id_list)(LPITEMIDLIST id_list) = [](LPITEMIDLIST id_list) { ILFree(id_list); };
};

// Shows `file` selected in an explorer window (one already open on its folder is reused).
// False when the shell could not.
bool show_selected(const std::filesystem::path& file, const ShellCalls& calls = {});

}  // namespace dropvane::platform::win32
