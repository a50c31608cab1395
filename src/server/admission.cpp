/*
 * Limits how many connections and transfers run at once. A connection is admitted into the table
 * and holds a Slot, which reports when it is idle and leaves the table on destruction; idle
 * connections are the ones closed to make room. One mutex guards the entries, the counts by peer
 * and the idle sets, which must change together. Transfers are counted separately, in the shared
 * state.
 */
#include "server/admission.h"

#include <algorithm>

namespace dropvane {

ConnectionCaps caps_for_open_files(std::size_t open_files) {
    ConnectionCaps caps;
    // Up to twice the reserve, half is taken instead, which also keeps the unsigned subtraction
    // from wrapping. If the reserve were 100, 256 open files would leave room for 156 and 150 for
    // 75, while 200 gives 100 by either rule.
    std::size_t room =
        open_files > 2 * reserved_descriptors ? open_files - reserved_descriptors : open_files / 2;
    caps.total = std::min(caps.total, room);
    caps.per_peer = std::min(caps.per_peer, caps.total);
    return caps;
}

ConnectionTable::Slot& ConnectionTable::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        if (table_) table_->leave(id_);
        table_ = std::move(other.table_);
        id_ = other.id_;
        other.table_.reset();
    }
    return *this;
}

ConnectionTable::Slot::~Slot() {
    if (table_) table_->leave(id_);
}

void ConnectionTable::Slot::set_idle(bool idle) {
    if (table_) table_->set_idle(id_, idle);
}

std::optional<ConnectionTable::Slot> ConnectionTable::admit(const std::optional<platform::IpAddress>& peer,
                                                            platform::Socket& socket) {
    std::string address = peer ? peer->to_string() : std::string();
    bool own_computer = peer && peer->is_local_host();
    std::lock_guard guard(mutex_);
    Peer& counts = peers_[address];
    // The computer's own connections skip the cap per peer but still count towards the total
    // below.
    if (!own_computer && counts.count >= caps_.per_peer && !close_longest_idle(counts.idle)) {
        if (counts.count == 0) peers_.erase(address);
        return std::nullopt;
    }
    if (entries_.size() >= caps_.total && !close_longest_idle(idle_)) {
        // Looked up again rather than through counts: closing this peer's last connection erases
        // its Peer and leaves that reference dangling.
        if (peers_[address].count == 0) peers_.erase(address);
        return std::nullopt;
    }
    std::uint64_t id = next_id_++;
    entries_.emplace(id, Entry{address, &socket, 0});
    ++peers_[address].count;
    return Slot(shared_from_this(), id);
}

std::size_t ConnectionTable::size() {
    std::lock_guard guard(mutex_);
    return entries_.size();
}

bool ConnectionTable::close_longest_idle(const IdleSet& idle) {
    if (idle.empty()) return false;
    // The sets are ordered by (idle_since, id), so the first key has waited longest: of (3, 7) and
    // (5, 2), connection 7 is closed.
    auto entry = entries_.find(idle.begin()->second);
    // Its thread sees the end of the connection and closes it; the slot it still holds
    // then finds nothing to leave.
    entry->second.socket->shutdown_both();
    remove(entry);
    return true;
}

void ConnectionTable::remove(std::unordered_map<std::uint64_t, Entry>::iterator entry) {
    auto peer = peers_.find(entry->second.peer);
    if (entry->second.idle_since != 0) {
        idle_.erase({entry->second.idle_since, entry->first});
        peer->second.idle.erase({entry->second.idle_since, entry->first});
    }
    if (--peer->second.count == 0) peers_.erase(peer);
    // Erased last, because the steps above still read the entry.
    entries_.erase(entry);
}

void ConnectionTable::leave(std::uint64_t id) {
    std::lock_guard guard(mutex_);
    auto entry = entries_.find(id);
    if (entry != entries_.end()) remove(entry);
}

void ConnectionTable::set_idle(std::uint64_t id, bool idle) {
    std::lock_guard guard(mutex_);
    auto entry = entries_.find(id);
    if (entry == entries_.end() || (entry->second.idle_since != 0) == idle) return;
    Peer& peer = peers_[entry->second.peer];
    std::pair<std::uint64_t, std::uint64_t> key{entry->second.idle_since, id};
    if (idle) {
        // clock_ is a counter, not a time. It starts at 1 because an idle_since of 0 marks a
        // connection with a request under way.
        key.first = entry->second.idle_since = clock_++;
        idle_.insert(key);
        peer.idle.insert(key);
    } else {
        idle_.erase(key);
        peer.idle.erase(key);
        entry->second.idle_since = 0;
    }
}

TransferSlot::~TransferSlot() {
    if (!state_) return;  // moved from
    state_->with_lock([&](AppState& s) { s.transfers.end(client_); });
}

std::optional<TransferSlot> begin_transfer(const SharedState& state, const std::string& client) {
    bool admitted = state->with_lock([&](AppState& s) { return s.transfers.begin(client, s.caps); });
    if (!admitted) return std::nullopt;
    // Made only once begin has counted the transfer, since the slot's destructor calls end for it.
    return TransferSlot(state, client);
}

}  // namespace dropvane
