#include "folders/folder_download.h"

#include <system_error>

#include "folders/plan_cache.h"
#include "folders/walk.h"

namespace dropvane {
namespace {

class PipeSink : public ByteSink {
public:
    explicit PipeSink(platform::PipeWriter writer) : writer_(std::move(writer)) {}
    std::error_code write(const void* data, std::size_t size) override { return writer_.write_all(data, size); }

private:
    platform::PipeWriter writer_;
};

}  // namespace

void zip_producer(std::string name, std::filesystem::path path, platform::PipeWriter write_end,
                  std::shared_ptr<std::atomic<bool>> complete) {
    sources_zip_producer({{std::move(path), {}, {}, std::move(name)}}, std::move(write_end), std::move(complete));
}

void sources_zip_producer(std::vector<ArchiveSource> sources, platform::PipeWriter write_end,
                          std::shared_ptr<std::atomic<bool>> complete) {
    ZipStreamWriter writer(std::make_unique<PipeSink>(std::move(write_end)));
    std::error_code ec = add_sources(writer, sources);
    if (!ec) ec = writer.finish();
    // Errors end the archive where it stands; nobody else is told but the reader, through
    // `complete`. The writer's destruction closes the pipe after this store.
    if (!ec) complete->store(true, std::memory_order_release);
}

void planned_zip_producer(std::stop_token stop, std::shared_ptr<const FolderPlan> plan, std::uint64_t first,
                          std::uint64_t end, std::function<bool()> peer_gone, platform::PipeWriter write_end,
                          std::shared_ptr<std::atomic<bool>> complete) {
    PipeSink sink(std::move(write_end));
    std::error_code ec =
        write_planned_range(*plan, first, end, sink, shared_crc_cache(), {std::move(stop), std::move(peer_gone)});
    if (!ec) complete->store(true, std::memory_order_release);
    if (ec == std::errc::io_error) shared_plan_cache().forget(plan);
    // The sink's destruction closes the pipe after this store.
}

}  // namespace dropvane
