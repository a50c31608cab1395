#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

namespace dropvane::gui {

// A web view whose stored data and cache live under `profile_dir` and nowhere else.
WebKitWebView* create_web_view(const std::filesystem::path& profile_dir);

// Runs `script` in the loaded page; the result is not awaited and a failure is ignored.
void run_script(WebKitWebView* web_view, std::string_view script);

// Ctrl with +, - or 0 zooms the page in, out or back, as a browser does (WebKitGTK leaves
// that to its embedder); answers whether the key was one of them.
bool zoom_from_key(WebKitWebView* web_view, const GdkEventKey& key);

}  // namespace dropvane::gui
