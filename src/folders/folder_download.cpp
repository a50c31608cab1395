#include "folders/folder_download.h"

#include <system_error>
#include <thread>

#include "folders/walk.h"
#include "zipstream/zip_stream_writer.h"

namespace dropvane {
namespace {

class PipeSink : public ByteSink {
public:
    explicit PipeSink(platform::PipeWriter writer) : writer_(std::move(writer)) {}
    std::error_code write(const void* data, std::size_t size) override { return writer_.write_all(data, size); }

private:
    platform::PipeWriter writer_;
};

// Room for one whole write of the archive writer, so that the producer and the sending
// side take turns once per mebibyte rather than once per 64 KiB.
constexpr std::size_t pipe_capacity = ZipStreamWriter::buffer_size;

}  // namespace

void zip_producer(std::string name, std::filesystem::path path, platform::PipeWriter write_end,
                  std::shared_ptr<std::atomic<bool>> complete) {
    ZipStreamWriter writer(std::make_unique<PipeSink>(std::move(write_end)));
    std::error_code ec = add_folder(writer, path, name);
    if (!ec) ec = writer.finish();
    // Errors end the archive where it stands; nobody else is told but the reader, through
    // `complete`. The writer's destruction closes the pipe after this store.
    if (!ec) complete->store(true, std::memory_order_release);
}

void serve_folder_download(Request& request, const ShareItem& item, std::string_view disposition) {
    std::error_code ec;
    platform::Pipe pipe = platform::Pipe::create(ec, pipe_capacity);
    if (ec) {
        respond(request, 500, "text/plain", "pipe");
        return;
    }

    ResponseHead head(http::status::ok, 11);
    head.set(http::field::content_type, "application/zip");
    head.set(http::field::content_disposition, disposition);
    head.set(http::field::cache_control, "no-store");
    if (request.is_head()) {  // nothing of the archive would be sent, so none is made
        request.send_header(head);
        return;
    }

    auto complete = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread(zip_producer, item.name, item.path, std::move(pipe.writer), complete).detach();
    } catch (const std::system_error&) {
        respond(request, 500, "text/plain", "thread");
        return;
    }

    // Leaving this function closes the read end, which stops the producer at its next write.
    if (!request.send_header(head)) return;
    // The buffer grows as the archive writer's does: small folders never need a large one.
    std::size_t capacity = ZipStreamWriter::first_buffer_size;
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    for (;;) {
        std::size_t n = pipe.reader.read_some(buffer.get(), capacity, ec);
        if (ec) break;
        if (n == 0) {
            if (complete->load(std::memory_order_acquire)) {
                request.finish_chunks();
                return;
            }
            break;
        }
        if (!request.write_chunk(buffer.get(), n)) return;
        if (n == capacity && capacity < ZipStreamWriter::buffer_size) {
            capacity = ZipStreamWriter::buffer_size;
            buffer = std::make_unique_for_overwrite<char[]>(capacity);
        }
    }
    // Without its closing chunk the answer reads as broken, not as a finished archive.
    request.close_connection();
}

}  // namespace dropvane
