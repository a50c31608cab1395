#pragma once

#include <glib-object.h>

#include <memory>

namespace dropvane::gui {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};

// Owns text that GLib allocated.
using GText = std::unique_ptr<char, GFree>;

}  // namespace dropvane::gui
