/*
 * Receives OLE drags over a window and reports them to a handler as enter, over, leave and drop
 * events, the drop with its file paths. The target object can be registered for a window and then
 * also for its child windows, replacing the targets they had. Each registration holds its own
 * reference to the target, and the reference from its making stays with the caller until
 * `revoke_drop_target`.
 */
#include "gui/win32/drop_target.h"

#include <shellapi.h>

#include "gui/win32/com.h"

namespace dropvane::gui {
namespace fs = std::filesystem;

namespace {

bool carries_files(IDataObject* data) {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return data && data->QueryGetData(&format) == S_OK;
}

class DropTarget final : public ComObject<IDropTarget> {
public:
    explicit DropTarget(DropHandler handler) : ComObject(IID_IDropTarget), handler_(std::move(handler)) {}

    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        // Remembered here because DragOver gets no data object, yet must answer with the same
        // effect.
        files_ = carries_files(data);
        handler_({DragEvent::Kind::enter, {}});
        return answer(effect);
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        handler_({DragEvent::Kind::over, {}});
        return answer(effect);
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        handler_({DragEvent::Kind::leave, {}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        // The handler hears of a drop without files too, with an empty list.
        handler_({DragEvent::Kind::drop, dropped_paths(data)});
        return answer(effect);
    }

private:
    // A copy when the source allows it and the drag carries files; nothing otherwise.
    HRESULT answer(DWORD* effect) const {
        // On entry `effect` holds what the source allows: copy and move (1 | 2 = 3) becomes copy
        // (1) if files are carried, link alone (4) becomes none (0).
        if (!effect) return E_INVALIDARG;
        *effect = files_ && (*effect & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }

    DropHandler handler_;
    bool files_ = false;
};

}  // namespace

std::vector<fs::path> dropped_paths(IDataObject* data) {
    std::vector<fs::path> paths;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (!data || data->GetData(&format, &medium) != S_OK) return paths;
    if (auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal))) {
        // The index 0xFFFFFFFF asks for the number of files instead of a name.
        UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // The length leaves out the closing null: for "C:\a.txt" it is 8, the buffer gets 9,
            // and the second call returns 8, which trims the null again.
            UINT length = DragQueryFileW(drop, i, nullptr, 0);
            std::wstring name(length + 1, L'\0');
            name.resize(DragQueryFileW(drop, i, name.data(), length + 1));
            if (!name.empty()) paths.emplace_back(name);
        }
        GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    return paths;
}

IDropTarget* make_drop_target(DropHandler handler) { return new DropTarget(std::move(handler)); }

IDropTarget* register_drop_target(HWND window, DropHandler handler) {
    IDropTarget* target = make_drop_target(std::move(handler));
    if (RegisterDragDrop(window, target) != S_OK) {
        target->Release();
        return nullptr;
    }
    return target;
}

std::vector<HWND> take_drops_inside(HWND parent, IDropTarget* target) {
    std::vector<HWND> inside;
    // The windows are gathered first and changed afterwards; the enumeration also reaches children
    // of children.
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&inside));
    std::vector<HWND> taken;
    if (!target) return taken;
    for (HWND window : inside) {
        // A window of the runtime's other processes cannot take it; it keeps its own.
        (void)RevokeDragDrop(window);
        // Registering fails on a window that still has a target, hence the revoke before it. Only
        // windows that took the new one are returned, for `release_drops`.
        if (RegisterDragDrop(window, target) == S_OK) taken.push_back(window);
    }
    return taken;
}

void release_drops(const std::vector<HWND>& windows) {
    for (HWND window : windows) (void)RevokeDragDrop(window);
}

void revoke_drop_target(HWND window, IDropTarget* target) {
    if (!target) return;
    (void)RevokeDragDrop(window);
    // Gives up the caller's own reference, so `target` must not be used after this.
    target->Release();
}

}  // namespace dropvane::gui
