#pragma once

namespace dropvane::platform {

// Makes standard output take UTF-8 text as it is, where the console needs telling.
void set_up_console();

// True when standard output is a console that a person reads and that draws the block
// characters of the QR code.
bool console_draws_qr();

}  // namespace dropvane::platform
