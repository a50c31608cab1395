#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <utility>

namespace dropvane::gui {

// Owns one reference to a COM object.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : object_(other.object_) {
        if (object_) object_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~ComPtr() {
        if (object_) object_->Release();
    }

    // Takes a reference the caller already holds (what a Create or a get_ call hands out).
    static ComPtr adopt(T* object) {
        ComPtr result;
        result.object_ = object;
        return result;
    }
    // Adds a reference of its own (what a callback receives).
    static ComPtr retain(T* object) {
        if (object) object->AddRef();
        return adopt(object);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For the out parameter of a call that hands out a reference.
    T** put() {
        *this = ComPtr();
        return &object_;
    }

    // The same object through another of its interfaces; empty when it has none.
    template <typename U>
    ComPtr<U> query(const GUID& iid) const {
        ComPtr<U> result;
        if (object_) (void)object_->QueryInterface(iid, reinterpret_cast<void**>(result.put()));
        return result;
    }

private:
    T* object_ = nullptr;
};

// A COM object of one interface, counted like any other: made with one reference, which the
// maker hands on or releases.
template <typename Interface>
class ComObject : public Interface {
public:
    explicit ComObject(const GUID& iid) : iid_(iid) {}
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, iid_)) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    GUID iid_;
    std::atomic<ULONG> references_{1};
};

}  // namespace dropvane::gui
