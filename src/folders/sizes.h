#pragma once

#include <cstdint>
#include <filesystem>

#include "app/state.h"
#include "util/thread_group.h"

namespace dropvane {

// Counts the sizes of shared folders, each on a thread of its own, and stores a size in
// the share item with its id if the item is still listed then. Destroying the counter
// stops the counts still running and waits for their threads.
class SizeCounter {
public:
    explicit SizeCounter(SharedState state) : state_(std::move(state)) {}

    // Without a thread to spare, the folder keeps showing as not counted.
    void start(std::uint32_t id, std::filesystem::path path);

private:
    SharedState state_;
    ThreadGroup threads_;
};

}  // namespace dropvane
