#pragma once

#include <string>
#include <string_view>

#include "server/context.h"
#include "server/http.h"
#include "server/pages.h"
#include "server/url.h"

namespace dropvane {

// Answers the phone page, made out to this computer.
void serve_phone_page(Request& request, const ServerContext& context, Segments segments, const Query& query);

// "&", "<", ">" and the quotation mark as HTML entities; the apostrophe stays.
std::string escape_html(std::string_view text);

// The phone page with the computer's name, escaped, in place of every "__PC__".
std::string render_phone_page(std::string_view computer_name, std::string_view page = embedded_page("phone.html"));

}  // namespace dropvane
