#include "tunnel/relay.h"

#include "platform/files.h"
#include "tunnel/tools.h"
#include "util/text.h"

namespace dropvane {

using nlohmann::json;

namespace {

// One JSON value with JSON's white space around it; a byte-order mark is not allowed.
std::optional<json> parse_json_value(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

json member_or_null(const json& value, const char* name) {
    if (value.is_object()) {
        if (auto it = value.find(name); it != value.end()) return *it;
    }
    return nullptr;
}

std::optional<NamedTunnel> named_tunnel_from(const json& body) {
    json url = member_or_null(body, "url");
    json token = member_or_null(body, "token");
    if (!url.is_string() || !token.is_string()) return std::nullopt;
    // The address becomes an argument of curl and the link shown to phones: only an
    // https address is taken, never text that curl could read as an option.
    if (!url.get_ref<const std::string&>().starts_with("https://")) return std::nullopt;
    return NamedTunnel{url.get<std::string>(), token.get<std::string>()};
}

std::optional<json> read_device_identity(const std::filesystem::path& path) {
    auto text = platform::read_small_file(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return parse_json_value(*text);
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::optional<RelayAnswer> parse_relay_output(std::string_view output) {
    std::string text = to_valid_utf8(output);
    std::size_t last_line_feed = text.rfind('\n');
    if (last_line_feed == std::string::npos) return std::nullopt;
    auto status = parse_unsigned_decimal(trim_unicode_space(std::string_view(text).substr(last_line_feed + 1)));
    if (!status || *status > 0xFFFF) return std::nullopt;
    auto body = parse_json_value(std::string_view(text).substr(0, last_line_feed));
    if (!body) return std::nullopt;
    return RelayAnswer{static_cast<std::uint16_t>(*status), std::move(*body)};
}

std::optional<RelayAnswer> relay_call(const TunnelSetup& setup, std::string_view name, const json& body,
                                      std::stop_token stop) {
    std::string address = setup.relay_base + "/" + std::string(name);
    auto output = curl_relay(setup, address, compact(body), stop);
    if (stop.stop_requested()) return std::nullopt;  // cut short: what curl wrote is no answer
    if (!output) return std::nullopt;
    return parse_relay_output(*output);
}

std::optional<NamedTunnel> obtain_named_tunnel(const TunnelSetup& setup, std::uint16_t port,
                                               std::stop_token stop) {
    if (setup.relay_base.empty()) return std::nullopt;
    std::filesystem::path identity_path = setup.data_folder / "device.json";

    if (auto identity = read_device_identity(identity_path)) {
        // Members in the order of their names, as json objects keep them.
        json request = {{"id", member_or_null(*identity, "id")},
                        {"port", port},
                        {"secret", member_or_null(*identity, "secret")}};
        auto answer = relay_call(setup, "token", request, stop);
        if (!answer) return std::nullopt;
        if (answer->status == 200) return named_tunnel_from(answer->body);
        if (answer->status != 410) return std::nullopt;
        // The service no longer knows this computer: register it anew.
        std::error_code ignored;
        std::filesystem::remove(identity_path, ignored);
    }

    auto answer = relay_call(setup, "register", json::object({{"port", port}}), stop);
    if (!answer || answer->status != 200) return std::nullopt;
    json identity = {{"id", member_or_null(answer->body, "id")}, {"secret", member_or_null(answer->body, "secret")}};
    (void)platform::write_file_atomic(identity_path, compact(identity));  // a failed write only costs a new registration
    return named_tunnel_from(answer->body);
}

}  // namespace dropvane
