/*
 * Turns the tunnel's state into the tray's texts in the language of the given AppState. The
 * message for the anywhere link is picked first, and all are translated together at the end.
 */
#include "app/tray_texts.h"

#include "util/messages.h"

namespace dropvane {

TrayTexts tray_texts(const AppState& s) {
    const Message* anywhere = &messages::tray_anywhere_off;
    switch (s.tunnel.state) {
        case TunnelStatus::State::off: break;
        case TunnelStatus::State::dl:
        case TunnelStatus::State::starting: anywhere = &messages::tray_anywhere_starting; break;
        case TunnelStatus::State::on: anywhere = &messages::tray_anywhere_on; break;
        case TunnelStatus::State::err: anywhere = &messages::tray_anywhere_failed; break;
    }
    // The same-network link is served for as long as the program runs.
    auto in = [&](const Message& message) { return std::string(message.in(s.lang)); };
    // The order must follow the fields of TrayTexts: all are strings, so a swap would still
    // compile.
    return {in(messages::tray_open), in(messages::tray_same_network_on), in(*anywhere), in(messages::tray_quit),
            in(messages::tray_tooltip)};
}

}  // namespace dropvane
