#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <span>

namespace dropvane::gui {

struct IconImage {
    int size;
    const unsigned char* png;
    std::size_t png_size;
};

// The program's icon, as PNG images of several sizes, built into the program.
std::span<const IconImage> icon_images();

// Gives `window` the program's icon; a window keeps the shell's default if it cannot be loaded.
void set_window_icon(GtkWindow* window);

}  // namespace dropvane::gui
