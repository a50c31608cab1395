// The window's drop target, played with the data that Explorer hands over in a drag.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/win32/com.h"
#include "gui/win32/drop_target.h"

namespace dropvane::gui {
namespace {
namespace fs = std::filesystem;

// What a drag from Explorer carries: a DROPFILES block with the paths, or text only.
class FakeData final : public ComObject<IDataObject> {
public:
    // With has_files false the object refuses every format, which is how a drag without files
    // looks to the drop target.
    explicit FakeData(std::vector<std::wstring> files, bool has_files = true)
        : ComObject(IID_IDataObject), files_(std::move(files)), has_files_(has_files) {}

    // Builds a new block on each call: the DROPFILES header, then the paths as wide strings, each
    // with its null, then one more null as the end of the list. Two paths a and b become a, null,
    // b, null, null. The receiver owns the block and has to release it.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
        std::wstring list;
        for (const auto& file : files_) list += file + L'\0';
        list += L'\0';
        // GHND gives movable memory filled with zeros, so the header fields not set below are
        // zero.
        HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
        auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
        // The list starts at this offset, counted in bytes from the start of the block.
        drop->pFiles = sizeof(DROPFILES);
        // Marks the list as UTF-16; otherwise the paths would be read as ANSI text and end at the
        // first zero byte.
        drop->fWide = TRUE;
        memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
        GlobalUnlock(memory);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = memory;
        // Null means that ReleaseStgMedium frees the memory itself instead of releasing an owner
        // object.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        // tymed is a bit mask of the media the caller accepts, so global memory may be one of
        // several.
        return has_files_ && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
    std::vector<std::wstring> files_;
    bool has_files_;
};

// The handler captures this, so a Recorder must stay where it was built. events is declared first
// and therefore outlives target.
struct Recorder {
    std::vector<DragEvent> events;
    ComPtr<IDropTarget> target = ComPtr<IDropTarget>::adopt(
        make_drop_target([this](const DragEvent& event) { events.push_back(event); }));
};

// A plain file, a name outside ASCII and a network path, so that the encoding and the leading
// backslashes are covered too.
const std::vector<std::wstring> explorer_selection = {L"C:\\Data\\a.txt", L"C:\\Data\\Tiếng Việt",
                                                      L"\\\\server\\share\\b.bin"};

TEST(DropTarget, ReadsTheDroppedPathsInTheirOrder) {
    auto data = ComPtr<FakeData>::adopt(new FakeData(explorer_selection));
    std::vector<fs::path> expected(explorer_selection.begin(), explorer_selection.end());
    EXPECT_EQ(dropped_paths(data.get()), expected);

    auto text_only = ComPtr<FakeData>::adopt(new FakeData({}, false));
    // Data without files and a null data object both give an empty list instead of an error.
    EXPECT_TRUE(dropped_paths(text_only.get()).empty());
    EXPECT_TRUE(dropped_paths(nullptr).empty());
}

TEST(DropTarget, ReportsEveryStepOfADragAndOffersACopyOfFilesOnly) {
    // offered is what the drag source allows, answered is what must be left in effect after each
    // call.
    struct Case {
        const char* name;
        bool has_files;
        DWORD offered;
        DWORD answered;
    };
    const Case cases[] = {
        {"files from Explorer", true, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, DROPEFFECT_COPY},
        {"files that may only move", true, DROPEFFECT_MOVE, DROPEFFECT_NONE},
        {"text from another program", false, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        auto data = ComPtr<FakeData>::adopt(new FakeData(explorer_selection, c.has_files));
        // effect goes in as the allowed effects and comes back as the chosen one. It is set again
        // before each call; otherwise DragOver would be offered just what DragEnter had answered.
        DWORD effect = c.offered;
        ASSERT_EQ(recorder.target->DragEnter(data.get(), MK_LBUTTON, POINTL{10, 10}, &effect), S_OK);
        EXPECT_EQ(effect, c.answered);
        effect = c.offered;
        ASSERT_EQ(recorder.target->DragOver(MK_LBUTTON, POINTL{20, 20}, &effect), S_OK);
        EXPECT_EQ(effect, c.answered);
        ASSERT_EQ(recorder.target->DragLeave(), S_OK);
        effect = c.offered;
        // The same target must accept a new drag after a leave, so the run covers one drag that is
        // abandoned and one that is dropped.
        ASSERT_EQ(recorder.target->DragEnter(data.get(), MK_LBUTTON, POINTL{10, 10}, &effect), S_OK);
        effect = c.offered;
        ASSERT_EQ(recorder.target->Drop(data.get(), 0, POINTL{30, 30}, &effect), S_OK);
        EXPECT_EQ(effect, c.answered);

        using K = DragEvent::Kind;
        std::vector<K> kinds;
        for (const auto& event : recorder.events) kinds.push_back(event.kind);
        EXPECT_EQ(kinds, (std::vector<K>{K::enter, K::over, K::leave, K::enter, K::drop}));
        // The steps are reported even when the answer is DROPEFFECT_NONE. Files that may only move
        // still arrive with all 3 paths, while text arrives with none.
        EXPECT_EQ(recorder.events.back().paths.size(), c.has_files ? explorer_selection.size() : 0u);
    }
}

}  // namespace
}  // namespace dropvane::gui
