#pragma once

#include <functional>
#include <stop_token>

namespace dropvane {

// What ends a folder's work early: its owner's stop request, or the phone it is for having
// gone. Asked between pieces of the work (a few hundred entries of a walk, a MiB of a file),
// so a phone that leaves stops what it started within one piece.
struct WorkStop {
    std::stop_token stop;
    std::function<bool()> peer_gone;  // may be empty: no peer to watch

    bool requested() const { return stop.stop_requested() || (peer_gone && peer_gone()); }
};

}  // namespace dropvane
