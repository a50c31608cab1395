#pragma once

#include <utility>

#include "platform/native_handle.h"

namespace dropvane::platform {

// Owns one handle of the operating system and closes it when it goes. `Traits` names the
// native type, its empty value and how to close it (native_handle.h has one per kind).
template <typename Traits>
class UniqueHandle {
public:
    using Native = typename Traits::Native;

    UniqueHandle() = default;
    explicit UniqueHandle(Native native) noexcept : native_(native) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : native_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    explicit operator bool() const { return native_ != Traits::empty(); }
    Native get() const { return native_; }
    Native release() noexcept { return std::exchange(native_, Traits::empty()); }
    void reset(Native native = Traits::empty()) noexcept {
        Native old = std::exchange(native_, native);
        if (old != Traits::empty()) Traits::close(old);
    }

private:
    Native native_ = Traits::empty();
};

using FileHandle = UniqueHandle<FileTraits>;
using SocketHandle = UniqueHandle<SocketTraits>;
using DirectoryHandle = UniqueHandle<DirectoryTraits>;
using ProcessHandle = UniqueHandle<ProcessTraits>;

}  // namespace dropvane::platform
