#include "platform/single_instance.h"

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/handle.h"

namespace dropvane::platform {
namespace fs = std::filesystem;

namespace {

constexpr char show_request[] = "show\n";

bool socket_address(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size());
    return true;
}

FileHandle stream_socket() { return FileHandle(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// Whether a run listens at `address`; with `show`, asks it to show its window and waits for
// its answer, so that the window is on its way when this run ends.
bool find_other(const sockaddr_un& address, bool show) {
    FileHandle peer = stream_socket();
    if (!peer || ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    if (!show) return true;  // closed unasked: the other run reads nothing and shows nothing
    timeval bound{5, 0};  // a run that stopped answering is not waited for long
    (void)::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    (void)::send(peer.get(), show_request, sizeof show_request - 1, MSG_NOSIGNAL);
    char answer[8];
    (void)::recv(peer.get(), answer, sizeof answer, 0);
    return true;
}

}  // namespace

struct SingleInstance::Parts {
    fs::path socket_path;
    FileHandle listener;
    std::jthread serving;
};

SingleInstance::SingleInstance(const fs::path& data_folder, bool show_other) : parts_(std::make_unique<Parts>()) {
    parts_->socket_path = data_folder / "instance.sock";
    sockaddr_un address;
    if (!socket_address(parts_->socket_path, address)) return;
    // Two starts at once take turns: each looks for a listener and, finding none, becomes it.
    FileHandle lock(::open((data_folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) return;
    int locked;
    do {
        locked = ::flock(lock.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return;
    if (find_other(address, show_other)) {
        claim_ = Claim::other_running;
        return;
    }
    // What is left there is the socket of a run that has ended.
    (void)::unlink(parts_->socket_path.c_str());
    FileHandle listener = stream_socket();
    if (!listener || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 8) != 0) {
        return;
    }
    parts_->listener = std::move(listener);
    claim_ = Claim::first;
}  // the lock is released as its file closes

SingleInstance::~SingleInstance() {
    if (!parts_->listener) return;
    ::shutdown(parts_->listener.get(), SHUT_RDWR);  // ends the wait in accept
    parts_->serving = {};
    (void)::unlink(parts_->socket_path.c_str());
}

void SingleInstance::serve_show_requests(std::function<void()> on_show) {
    if (!parts_->listener) return;
    int listener = parts_->listener.get();
    parts_->serving = std::jthread([listener, on_show = std::move(on_show)] {
        for (;;) {
            FileHandle peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // shut down
            }
            timeval bound{2, 0};  // a peer that says nothing holds no later start up for long
            (void)::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            char request[sizeof show_request];
            ssize_t got = ::recv(peer.get(), request, sizeof request - 1, 0);
            if (got == static_cast<ssize_t>(sizeof show_request - 1) &&
                std::memcmp(request, show_request, sizeof show_request - 1) == 0) {
                on_show();
                (void)::send(peer.get(), "ok\n", 3, MSG_NOSIGNAL);
            }
        }
    });
}

}  // namespace dropvane::platform
