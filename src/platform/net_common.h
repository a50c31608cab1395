#pragma once

// The socket calls of the system the program is built for, and what the socket code of
// every system shares (net_common.cpp). For the platform layer's own net code only.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <optional>

#include "platform/handle.h"
#include "platform/net.h"

namespace dropvane::platform {

// A socket that no child process inherits; empty on failure, with the reason where the
// system keeps its last error (each system's net.cpp).
SocketHandle open_socket(int family, int type, int protocol);

// The address the peer of a connected socket has; nothing when the system cannot say.
std::optional<IpAddress> peer_address_of(SocketHandle::Native socket);

}  // namespace dropvane::platform
