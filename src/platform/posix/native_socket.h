#pragma once

namespace dropvane::platform {

// A descriptor is the whole socket.
struct NativeSocketState {};

}  // namespace dropvane::platform
