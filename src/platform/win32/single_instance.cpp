#include "platform/single_instance.h"

#include <windows.h>

#include <cwctype>
#include <string>
#include <thread>
#include <utility>

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace {

// Names in the session's own namespace, one pair per data folder (its path, case folded,
// hashed: a kernel object's name holds no backslash).
std::wstring object_name(const fs::path& data_folder, const wchar_t* what) {
    std::uint64_t hash = 1469598103934665603ull;
    for (wchar_t c : data_folder.native()) {
        hash ^= static_cast<std::uint64_t>(std::towlower(c));
        hash *= 1099511628211ull;
    }
    wchar_t hex[17];
    swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return std::wstring(L"Local\\Dropvane.") + hex + L"." + what;
}

struct KernelObject {
    HANDLE handle = nullptr;
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    ~KernelObject() {
        if (handle) CloseHandle(handle);
    }
};

}  // namespace

struct SingleInstance::Parts {
    KernelObject running;    // held as long as the first run lives
    KernelObject show;       // later starts set it
    KernelObject stop;       // ends the wait for it
    std::jthread serving;
};

SingleInstance::SingleInstance(const fs::path& data_folder, bool show_other) : parts_(std::make_unique<Parts>()) {
    // The event first: a later start that finds the mutex sets the event, which stays set
    // until the first run, however far its start has come, waits for it.
    parts_->show.handle = CreateEventW(nullptr, FALSE, FALSE, object_name(data_folder, L"show").c_str());
    if (!parts_->show.handle) return;
    parts_->running.handle = CreateMutexW(nullptr, FALSE, object_name(data_folder, L"running").c_str());
    if (!parts_->running.handle) return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Held only by the first: the name must go with it, whatever later starts still run.
        CloseHandle(std::exchange(parts_->running.handle, nullptr));
        if (!show_other) {
            claim_ = Claim::other_running;
            return;
        }
        // The first run's window may come to the front though this run has the user's input.
        (void)AllowSetForegroundWindow(ASFW_ANY);
        claim_ = SetEvent(parts_->show.handle) ? Claim::other_running : Claim::unknown;
        return;
    }
    parts_->stop.handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    claim_ = Claim::first;
}

SingleInstance::~SingleInstance() {
    if (parts_->stop.handle) SetEvent(parts_->stop.handle);
    parts_->serving = {};
}

void SingleInstance::serve_show_requests(std::function<void()> on_show) {
    if (claim_ != Claim::first || !parts_->stop.handle) return;
    parts_->serving = std::jthread([show = parts_->show.handle, stop = parts_->stop.handle, on_show = std::move(on_show)] {
        HANDLE waits[] = {show, stop};
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) on_show();
    });
}

}  // namespace dropvane::platform
