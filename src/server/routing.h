#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.h"
#include "app/state.h"
#include "server/http.h"

namespace dropvane {

using Query = std::map<std::string, std::string>;
using Segments = std::span<const std::string_view>;

// The page every stale or unknown address gets.
extern const std::string_view expired_link_page;

// Percent-decoding; invalid escapes stay as they are, invalid UTF-8 becomes U+FFFD.
std::string url_decode(std::string_view text, bool plus_means_space);

Query parse_query(std::string_view query_string);

// The path split at "/", empty pieces dropped, not decoded.
std::vector<std::string_view> split_segments(std::string_view path);

// True for a request made by this computer's own window: from loopback, not forwarded,
// addressed to "127.0.0.1:<port>".
bool is_local_control(const Request& request, std::uint16_t port);
bool is_local_control(const std::optional<platform::IpAddress>& peer, const http::fields& headers,
                      std::uint16_t port);

// What the request handlers reach besides the request itself.
struct ServerContext {
    SharedState state;
    SharedLoopHandle loop;
    std::shared_ptr<AnywhereLink> link;  // none: the link's commands do nothing
};

void route_request(Request& request, const ServerContext& context);

}  // namespace dropvane
