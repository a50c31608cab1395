#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/state.h"
#include "platform/net.h"

namespace dropvane {

// The caps for a process that may hold `open_files` files and connections open at once:
// the connections leave room for the transfers' files and pipes.
ConnectionCaps caps_for_open_files(std::size_t open_files);

// The connections being served, by peer. Admitting one past a cap first closes the
// connection that has waited longest for its next request (of that peer, or of anyone);
// when none waits, the new one is refused.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
public:
    // A connection's place in the table; leaving it (destruction) must come before the
    // socket is closed, since the table may shut the socket down until then.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept { *this = std::move(other); }
        Slot& operator=(Slot&& other) noexcept;
        ~Slot();

        // Between requests a connection may be closed to make room.
        void set_idle(bool idle);

    private:
        friend class ConnectionTable;
        Slot(std::shared_ptr<ConnectionTable> table, std::uint64_t id) : table_(std::move(table)), id_(id) {}
        std::shared_ptr<ConnectionTable> table_;
        std::uint64_t id_ = 0;
    };

    explicit ConnectionTable(ConnectionCaps caps) : caps_(caps) {}

    // Registers the connection of `socket`; nothing when there is no room.
    std::optional<Slot> admit(const std::optional<platform::IpAddress>& peer, platform::Socket& socket);
    std::size_t size();

private:
    // (when it began to wait, id): the longest waiting first.
    using IdleSet = std::set<std::pair<std::uint64_t, std::uint64_t>>;
    struct Entry {
        std::string peer;
        platform::Socket* socket = nullptr;
        std::uint64_t idle_since = 0;  // 0 while a request is under way
    };
    struct Peer {
        std::size_t count = 0;
        IdleSet idle;
    };

    void leave(std::uint64_t id);
    void set_idle(std::uint64_t id, bool idle);
    bool close_longest_idle(const IdleSet& idle);
    void remove(std::unordered_map<std::uint64_t, Entry>::iterator entry);

    const ConnectionCaps caps_;
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::unordered_map<std::string, Peer> peers_;
    IdleSet idle_;
    std::uint64_t next_id_ = 1;
    std::uint64_t clock_ = 1;
};

// One download or upload chunk under way, counted for its client until destroyed.
class TransferSlot {
public:
    TransferSlot(SharedState state, std::string client) : state_(std::move(state)), client_(std::move(client)) {}
    TransferSlot(TransferSlot&&) = default;
    TransferSlot& operator=(TransferSlot&&) = delete;
    ~TransferSlot();

private:
    SharedState state_;
    std::string client_;
};

// A slot for a transfer of `client`, or nothing when the client or everyone has as many
// under way as the caps allow.
std::optional<TransferSlot> begin_transfer(const SharedState& state, const std::string& client);

}  // namespace dropvane
