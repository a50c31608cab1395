#include "server/share_list.h"

#include <nlohmann/json.hpp>

#include "server/clients.h"

namespace dropvane {

void serve_share_list(const SharedState& state, Request& request, Segments, const Query&) {
    std::string key = client_key(request);
    nlohmann::json list = state->with_lock([&](AppState& s) {
        touch_client(s, key);
        return list_json(s);
    });
    respond_json(request, list);
}

nlohmann::json list_json(const AppState& state) {
    nlohmann::json items = nlohmann::json::array();
    for (const ShareItem& item : state.items) {
        items.push_back({
            {"dir", item.dir},
            {"id", item.id},
            {"name", item.dir ? item.name + ".zip" : item.name},
            {"size", item.size.value_or(0)},
        });
    }
    return {{"items", std::move(items)}, {"pc", state.computer_name}};
}

}  // namespace dropvane
