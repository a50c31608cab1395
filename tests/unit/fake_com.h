#pragma once
// Windows only: the base of the fake COM objects that the firewall and web view tests hand to
// the code under test.

#include <windows.h>

#include <utility>
#include <vector>

namespace dropvane::testing {

// A COM object that answers for the interfaces in `iids` and counts its references; the
// test owns it, so the count never frees it.
template <typename Interface>
class FakeUnknown : public Interface {
public:
    explicit FakeUnknown(std::vector<GUID> iids) : iids_(std::move(iids)) {}
    virtual ~FakeUnknown() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        for (const GUID& known : iids_) {
            if (IsEqualGUID(iid, known)) {
                AddRef();
                *object = static_cast<Interface*>(this);
                return S_OK;
            }
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    ULONG references = 1;

private:
    std::vector<GUID> iids_;
};

}  // namespace dropvane::testing
