#include "server/phone_api.h"

#include <limits>

#include "server/access.h"
#include "server/already_there.h"
#include "server/chosen_download.h"
#include "server/downloads.h"
#include "server/inside_folder.h"
#include "server/phone_page.h"
#include "server/share_list.h"
#include "server/texts.h"
#include "server/uploads.h"

namespace dropvane {
namespace {

// A row of the dispatch table: the segments after the token, compared exactly where
// the pattern names one, how many segments may come, and whether a phone the computer has
// not let in may use it (the page, and its wait to be let in).
struct PhoneRoute {
    std::string_view first, second;
    std::size_t min_segments, max_segments;
    PhoneHandler handler;
    bool before_admission = false;
};

constexpr PhoneRoute phone_routes[] = {
    {"", "", 0, 0, serve_phone_page, true},
    {"api", "access", 2, 2, serve_access, true},
    {"api", "list", 2, 2, serve_share_list},
    {"api", "upload", 2, 2, handle_upload_status},
    {"api", "there", 2, 2, handle_there},
    {"api", "dir", 3, std::numeric_limits<std::size_t>::max(), serve_folder_listing},
    {"f", "", 2, std::numeric_limits<std::size_t>::max(), serve_download},
    {"in", "", 3, std::numeric_limits<std::size_t>::max(), serve_inside_download},
    {"sel", "", 2, std::numeric_limits<std::size_t>::max(), serve_chosen_download},
    {"up", "", 1, 1, handle_upload},
    {"text", "", 1, 1, handle_text},
};

// The count is checked first because segments[0] and segments[1] are read after it: a row that
// names a first or second segment needs a minimum of 1 or 2. An empty name fits anything, so
// "f/7/a.txt" fits the "f" row, while "f" alone is too short.
bool matches(const PhoneRoute& route, Segments segments) {
    if (segments.size() < route.min_segments || segments.size() > route.max_segments) return false;
    if (!route.first.empty() && segments[0] != route.first) return false;
    return route.second.empty() || segments[1] == route.second;
}

}  // namespace

void handle_phone_request(Request& request, const ServerContext& context, Segments segments, const Query& query) {
    for (const PhoneRoute& route : phone_routes) {
        if (matches(route, segments)) {
            if (!route.before_admission && !admit_phone(request, context)) return;
            route.handler(request, context, segments, query);
            return;
        }
    }
    respond(request, 404, "text/plain", "not found");
}

std::vector<std::string> phone_route_paths() {
    std::vector<std::string> paths;
    for (const PhoneRoute& route : phone_routes) {
        std::string path(route.first);
        if (!route.second.empty()) path += "/" + std::string(route.second);
        paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace dropvane
