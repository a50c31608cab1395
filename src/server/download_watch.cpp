#include "server/download_watch.h"

#include "app/device.h"
#include "server/clients.h"

namespace dropvane {

DownloadWatch::DownloadWatch(SharedState state, const Request& request, const ShareItem& item)
    : state_(std::move(state)), user_agent_(header_value(request, "User-Agent").value_or("")) {
    download_.client = client_key(request);
    download_.name = item.name;
    download_.folder = item.dir;
}

DownloadWatch::~DownloadWatch() {
    if (id_ != 0) state_->with_lock([&](AppState& s) { s.inbox.downloads.erase(id_); });
}

std::atomic<std::uint64_t>& DownloadWatch::begin(std::uint64_t start, std::optional<std::uint64_t> total) {
    if (id_ != 0) return *download_.sent;  // shown already
    download_.start = start;
    download_.total = total;
    state_->with_lock([&](AppState& s) {
        // The device the phone's page named, so that the download shows beside its uploads;
        // else what the downloading browser says.
        download_.device = s.inbox.devices.contains(download_.client) ? device_of(s.inbox, download_.client)
                                                                      : device_from_user_agent(user_agent_);
        id_ = s.inbox.next_download_id++;
        s.inbox.downloads.emplace(id_, download_);
    });
    return *download_.sent;
}

}  // namespace dropvane
