#pragma once

#include <windows.h>

#include <cstdint>

namespace dropvane::platform::win32 {

// Kernel handles fit in 32 bits (Windows keeps them so for 32-bit processes), which lets
// the descriptor fields of the platform headers hold them.
inline int from_handle(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }
inline HANDLE to_handle(int value) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value)); }

}  // namespace dropvane::platform::win32
