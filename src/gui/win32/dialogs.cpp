/*
 * Runs the shell's open dialog for files or for a folder and turns the chosen shell items into
 * paths. A failure before the items are read gives an empty list; an item that yields no path is
 * left out.
 */
#include "gui/win32/dialogs.h"

#include <shobjidl.h>

#include "gui/win32/com.h"
#include "platform/win32/wide.h"

namespace dropvane::gui {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> item_path(IShellItem* item) {
    LPWSTR name = nullptr;
    if (!item || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name) return std::nullopt;
    fs::path path(name);
    // The shell allocated the name for the caller; `path` already has its own copy.
    CoTaskMemFree(name);
    return path;
}

}  // namespace

std::vector<fs::path> show_native_dialog(HWND owner, const DialogRequest& request) {
    std::vector<fs::path> chosen;
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.put()))))
        return chosen;
    bool folder = request.kind == DialogRequest::Kind::choose_folder;
    FILEOPENDIALOGOPTIONS options = 0;
    (void)dialog->GetOptions(&options);
    // FOS_NOCHANGEDIR keeps browsing in the dialog from changing the process's working directory.
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    options |= folder ? FOS_PICKFOLDERS : FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST;
    (void)dialog->SetOptions(options);
    (void)dialog->SetTitle(platform::win32::widen(request.title).c_str());
    if (dialog->Show(owner) != S_OK) return chosen;  // cancelled, or no dialog at all

    ComPtr<IShellItemArray> items;
    if (FAILED(dialog->GetResults(items.put())) || !items) return chosen;
    DWORD count = 0;
    (void)items->GetCount(&count);
    // `count` starts at 0, so a failed GetCount means no turn of this loop.
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        if (SUCCEEDED(items->GetItemAt(i, item.put()))) {
            if (auto path = item_path(item.get())) chosen.push_back(std::move(*path));
        }
    }
    return chosen;
}

}  // namespace dropvane::gui
