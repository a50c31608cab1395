#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "platform/files.h"
#include "server/context.h"
#include "server/http.h"
#include "server/url.h"
#include "util/result.h"

namespace dropvane {

// Answers one chunk of an upload: "u" the upload's id, "o" the chunk's offset, "t" the
// file's total size, "X-Name" the file's name, the body the chunk's bytes.
void handle_upload(Request& request, const ServerContext& context, Segments segments, const Query& query);

// Tells which bytes of upload "u" the computer holds, so a phone can send only the rest:
// {"done":<stored>,"got":<bytes>,"ranges":[[first,end],...],"t":<total>}, 404 for an upload
// it does not know.
void handle_upload_status(Request& request, const ServerContext& context, Segments segments, const Query& query);

// Gives up the uploads that no chunk has reached for stale_upload_age, with their part
// files, and removes the part files in the receive folder that no upload of this run holds
// and that nothing has written to for orphan_part_age (an earlier run's, whose bytes no
// chunk counts). The server runs it at its start and every stale_upload_sweep_interval.
void sweep_part_files(const SharedState& state);

// Opens the part file for a chunk, creating the folder and the file when needed and never
// truncating. A chunk passes its end in `reserve`: its room is taken on the disk before its
// bytes come, so a disk that cannot hold them refuses at once, and the file's room grows in
// step with what arrives, never past it by more than the chunks under way.
Result<platform::File> open_part_file(const std::filesystem::path& recv_dir, const std::filesystem::path& part_path,
                                      std::optional<std::uint64_t> reserve);

// Reads the next piece of a body into `data`; 0 once the body has ended.
using BodyReader = std::function<std::size_t(void* data, std::size_t size, std::error_code& ec)>;

// Stores the whole body in `file` at `offset` straight from the connection, and returns
// the bytes stored; a body longer than `max_bytes` fails with std::errc::file_too_large.
// Fails with std::errc::operation_not_supported, having read nothing, when the body must go
// through a BodyReader instead.
using BodyStore = std::function<std::uint64_t(platform::File& file, std::uint64_t offset, std::uint64_t max_bytes,
                                              std::error_code& ec)>;

// Writes the body into the part file at `offset`: through `store` when it is given and
// can, else read by `body`. A body longer than `max_bytes` fails with
// std::errc::file_too_large. Returns the bytes written.
std::uint64_t write_chunk(platform::File& file, std::uint64_t offset, const BodyReader& body, std::uint64_t max_bytes,
                          std::error_code& ec, const BodyStore& store = {});

}  // namespace dropvane
