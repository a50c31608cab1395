#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.h"
#include "server/context.h"
#include "server/http.h"
#include "server/url.h"

namespace dropvane {

// What a Range header asks of a file.
struct RangeRequest {
    enum class Kind { whole, range, unsatisfiable };

    Kind kind = Kind::whole;
    std::uint64_t first = 0;  // inclusive positions; first <= last < size for a range
    std::uint64_t last = 0;

    bool operator==(const RangeRequest&) const = default;
};

RangeRequest parse_range(std::string_view value, std::uint64_t size);

// The id in a download address: an unsigned 32-bit decimal number, else 0, which no item has.
std::uint32_t parse_item_id(std::string_view text);

// The name in plain ASCII for clients that do not read the encoded form: each other
// character, the quotation mark and the backslash become "_".
std::string ascii_fallback_name(std::string_view name);

// The value of "Content-Disposition" for a download saved under `name`.
std::string content_disposition(std::string_view name);

// Shows a download in the inbox while its body goes out, and takes it away when the
// download ends, however it ends.
class DownloadWatch {
public:
    DownloadWatch(SharedState state, const Request& request, const ShareItem& item);
    DownloadWatch(const DownloadWatch&) = delete;
    DownloadWatch& operator=(const DownloadWatch&) = delete;
    ~DownloadWatch();

    // Shows the download, whose body begins at `start` of `total` bytes (none: unsized);
    // returns the count of its bytes sent, for the sender to raise.
    std::atomic<std::uint64_t>& begin(std::uint64_t start, std::optional<std::uint64_t> total);

private:
    SharedState state_;
    std::string user_agent_;
    Download download_;
    std::uint64_t id_ = 0;  // 0 until shown
};

// Answers a download of the folder `item` with its archive, built while it is sent.
// `disposition` is the Content-Disposition value. The archive is planned first, so that it
// goes out with its length, an ETag and ranges; a folder beyond the planning budget goes
// out unsized as it is walked. An archive that cannot be completed (a file that changed
// since planning, a folder that cannot be read) ends the connection short of its length
// or without the closing chunk, so the phone sees a failed download rather than a damaged
// file.
void serve_folder_download(Request& request, const ShareItem& item, std::string_view disposition, DownloadWatch& watch);

// Answers "f/<id>/..." with the shared item of that id.
void serve_download(Request& request, const ServerContext& context, Segments segments, const Query& query);

}  // namespace dropvane
