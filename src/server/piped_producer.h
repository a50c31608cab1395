#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/pipe.h"
#include "server/http.h"

namespace dropvane {

// A body made on a thread of its own while it is sent: the producer writes it into a pipe
// and the connection's thread reads the other end.
class PipedProducer {
public:
    // Starts the producer's thread with the pipe's write end and the flag that it sets once
    // it has written the whole body.
    using Start = std::function<std::jthread(platform::PipeWriter, std::shared_ptr<std::atomic<bool>>)>;

    // Makes a pipe of `capacity` bytes and starts the producer. Nothing when no pipe or
    // thread could be had; the request has then been answered 500.
    static std::optional<PipedProducer> start(Request& request, std::size_t capacity, const Start& start);

    platform::PipeReader& reader() { return reader_; }
    // Whether the producer wrote the whole body; read once the pipe has ended.
    bool complete() const { return complete_->load(std::memory_order_acquire); }

private:
    PipedProducer(std::jthread thread, std::shared_ptr<std::atomic<bool>> complete, platform::PipeReader reader)
        : thread_(std::move(thread)), complete_(std::move(complete)), reader_(std::move(reader)) {}

    // Declared before the read end, so that the read end closes first: that stops the
    // producer at its next write, and then it is joined.
    std::jthread thread_;
    std::shared_ptr<std::atomic<bool>> complete_;
    platform::PipeReader reader_;
};

}  // namespace dropvane
