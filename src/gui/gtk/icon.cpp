/*
 * Decodes each built-in PNG into a pixbuf and hands the list to the window, so GTK can choose by
 * size.
 */
#include "gui/gtk/icon.h"

#include "gui/gtk/gobject_ptr.h"

namespace dropvane::gui {

void set_window_icon(GtkWindow* window) {
    GList* pixbufs = nullptr;
    for (const IconImage& image : icon_images()) {
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader) break;
        bool loaded = gdk_pixbuf_loader_write(loader.get(), image.png, image.png_size, nullptr);
        loaded = gdk_pixbuf_loader_close(loader.get(), nullptr) && loaded;
        GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
        // The loader owns its pixbuf and goes at the end of this turn, so the list needs its own
        // reference.
        if (pixbuf) pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
    }
    if (pixbufs) gtk_window_set_icon_list(window, pixbufs);
    g_list_free_full(pixbufs, g_object_unref);
}

}  // namespace dropvane::gui
