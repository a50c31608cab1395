/*
 * Ties a body's producer thread to the connection that sends it: the thread gets the pipe's write
 * end and a shared flag, the returned object the read end and the same flag.
 */
#include "server/piped_producer.h"

#include <system_error>

namespace dropvane {

std::optional<PipedProducer> PipedProducer::start(Request& request, std::size_t capacity, const Start& start) {
    Result<platform::Pipe> created = platform::Pipe::create(capacity);
    if (created.is_error()) {
        respond(request, 500, "text/plain", "pipe");
        return std::nullopt;
    }
    platform::Pipe& pipe = *created;
    auto complete = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
    try {
        // std::jthread throws std::system_error when the system gives no thread.
        thread = start(std::move(pipe.writer), complete);
    } catch (const std::system_error&) {
        respond(request, 500, "text/plain", "thread");
        return std::nullopt;
    }
    return PipedProducer(std::move(thread), std::move(complete), std::move(pipe.reader));
}

}  // namespace dropvane
