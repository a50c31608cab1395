#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/state.h"

namespace dropvane {

// The desktop page's inbox, one object per phone, those sending first: its device ("device",
// "detail"), its client "key", whether it is "connected", the files it is "sending" (with
// "got", "total", "rate" in bytes per second and "left" in seconds, null while nothing
// arrives), the shared files and folders it is downloading, newest first ("getting": "folder",
// "got", "id", "left", "name", "rate", "total", null when unsized) and what it has sent in
// this run, newest first ("received": "id", "kind", "name", "size"). Under the state's lock;
// samples each upload's and download's speed.
nlohmann::json inbox_json(AppState& s, MonotonicClock::time_point now);

}  // namespace dropvane
