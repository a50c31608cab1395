#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/state.h"
#include "platform/files.h"
#include "server/http.h"
#include "server/url.h"

namespace dropvane {

// Answers one chunk of an upload: "u" the upload's id, "o" the chunk's offset, "t" the
// file's total size, "X-Name" the file's name, the body the chunk's bytes.
void handle_upload(const SharedState& state, Request& request, Segments segments, const Query& query);

// Tells which bytes of upload "u" the computer holds, so a phone can send only the rest:
// {"got":<bytes>,"ranges":[[first,end],...],"t":<total>}, 404 for an upload it does not know.
void handle_upload_status(const SharedState& state, Request& request, Segments segments, const Query& query);

// Gives up the uploads that no chunk has reached for a day (at most one look a minute):
// removes their entries and returns their part files, for the caller to delete.
std::vector<std::filesystem::path> drop_stale_uploads(AppState& state, MonotonicClock::time_point now);

// Reads the next piece of a body into `data`; 0 once the body has ended.
using BodyReader = std::function<std::size_t(void* data, std::size_t size, std::error_code& ec)>;

// Stores the whole body in `file` at `offset` straight from the connection, and returns
// the bytes stored; a body longer than `max_bytes` fails with std::errc::file_too_large.
// Fails with std::errc::operation_not_supported, having read nothing, when the body must go
// through a BodyReader instead.
using BodyStore = std::function<std::uint64_t(platform::File& file, std::uint64_t offset, std::uint64_t max_bytes,
                                              std::error_code& ec)>;

// Writes the body into the part file at `offset`, creating the folder and the file when
// needed and never truncating: through `store` when it is given and can, else read by
// `body`. A body longer than `max_bytes` fails with std::errc::file_too_large. Returns the
// bytes written.
std::uint64_t write_chunk(const std::filesystem::path& recv_dir, const std::filesystem::path& part_path,
                          std::uint64_t offset, const BodyReader& body, std::uint64_t max_bytes,
                          std::error_code& ec, const BodyStore& store = {});

// Adds [first, end) to the disjoint ranges in `covered` (first -> end) and returns how many
// of its bytes were not covered yet.
std::uint64_t cover_range(std::map<std::uint64_t, std::uint64_t>& covered, std::uint64_t first, std::uint64_t end);

}  // namespace dropvane
