/*
 * Gives each tunnel state its short word; a value outside the enum reads as "off".
 */
#include "app/state.h"

namespace dropvane {

const char* TunnelStatus::word() const {
    switch (state) {
        case State::off: return "off";
        case State::dl: return "dl";
        case State::starting: return "starting";
        case State::on: return "on";
        case State::err: return "err";
    }
    return "off";
}

}  // namespace dropvane
