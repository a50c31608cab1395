#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "server/context.h"
#include "server/http.h"
#include "server/url.h"

namespace dropvane {

// A text from a phone (POST, the text as the body): checked (check_text), counted against
// the phone's texts a minute, and added to the inbox under the phone's label.
void handle_text(Request& request, const ServerContext& context, Segments segments, const Query& query);

// Reads a text sent as a request's body: up to one byte past max_text_bytes, so that a longer
// one shows as too long without being read whole. Nothing when the connection failed.
std::optional<std::string> read_text_body(Request& request);

// Answers a text that check_text refused with a status and a text in both languages; false
// (nothing answered) for a sound one.
bool refuse_text(Request& request, TextFault fault);

// The texts shared with the phones, oldest first: "id", "text" and "url" (the web address the
// text is, or null).
nlohmann::json shared_texts_json(const Texts& texts);

// The web address a text is, for "url", or null.
nlohmann::json web_address_json(std::string_view text);

}  // namespace dropvane
