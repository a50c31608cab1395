#pragma once

// The native handle types of the system the program is built for, with their empty
// values and how each is closed; handle.h owns them.
#ifdef _WIN32
#include "platform/win32/native_handle.h"
#else
#include "platform/posix/native_handle.h"
#endif
