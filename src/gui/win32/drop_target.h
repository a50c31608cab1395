#pragma once

#include <windows.h>
#include <oleidl.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "app/drag_drop.h"

namespace dropvane::gui {

using DropHandler = std::function<void(const DragEvent&)>;

// The local paths that a drag from Explorer carries (CF_HDROP), in its order.
std::vector<std::filesystem::path> dropped_paths(IDataObject* data);

// Makes `window` (and the web view inside it, which leaves drops to it) a drop site for files
// and folders: every drag is reported to `handler` as enter, over, leave or a drop with the
// dropped paths, and offered as a copy, so the files stay where they are. OLE must be
// initialised on the calling thread. The returned object is the window's drop target; release
// it after revoke_drop_target.
IDropTarget* register_drop_target(HWND window, DropHandler handler);
void revoke_drop_target(HWND window, IDropTarget* target);

// Puts `target` on every window inside `parent` in place of the drop target it had (a web
// runtime's own windows, which would otherwise take the drops); returns the windows that
// took it. OLE must be initialised on the calling thread.
std::vector<HWND> take_drops_inside(HWND parent, IDropTarget* target);
// Takes `target` off those windows again.
void release_drops(const std::vector<HWND>& windows);

// The drop target itself, for tests that play a drag without a mouse.
IDropTarget* make_drop_target(DropHandler handler);

}  // namespace dropvane::gui
