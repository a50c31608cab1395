#pragma once

// What a socket of the system the program is built for holds beside its handle; net.h
// keeps it in every Socket.
#ifdef _WIN32
#include "platform/win32/native_socket.h"
#else
#include "platform/posix/native_socket.h"
#endif
