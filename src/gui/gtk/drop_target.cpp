#include "gui/gtk/drop_target.h"

#include <cstring>

#include "gui/gtk/gobject_ptr.h"

namespace dropvane::gui {
namespace fs = std::filesystem;

namespace {

struct DropTarget {
    DropHandler handler;
    GtkTargetList* uri_targets = gtk_target_list_new(nullptr, 0);
    bool inside = false;
    bool awaiting_data = false;
    guint pending_leave = 0;

    DropTarget() { gtk_target_list_add_uri_targets(uri_targets, 0); }
    ~DropTarget() {
        if (pending_leave) g_source_remove(pending_leave);
        gtk_target_list_unref(uri_targets);
    }
};

bool is_local_host(const char* host) {
    return !host || !*host || std::strcmp(host, "localhost") == 0 || std::strcmp(host, g_get_host_name()) == 0;
}

// The local files of a "text/uri-list"; other URIs (web addresses, remote hosts) are left out.
std::vector<fs::path> local_paths(GtkSelectionData* data) {
    std::vector<fs::path> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** uri = uris; uri && *uri; ++uri) {
        char* host = nullptr;
        GText file_name(g_filename_from_uri(*uri, &host, nullptr));
        GText host_owner(host);
        if (file_name && is_local_host(host)) paths.emplace_back(file_name.get());
    }
    g_strfreev(uris);
    return paths;
}

// Copy whenever the source allows it: shared files stay where they are.
GdkDragAction chosen_action(GdkDragContext* context) {
    GdkDragAction offered = gdk_drag_context_get_actions(context);
    return (offered & GDK_ACTION_COPY) ? GDK_ACTION_COPY : gdk_drag_context_get_suggested_action(context);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, DropTarget* target) {
    if (!target->inside) {
        target->inside = true;
        if (target->pending_leave) {
            // Back in before the leave was reported: the page is still highlighted.
            g_source_remove(target->pending_leave);
            target->pending_leave = 0;
        } else {
            target->handler({DragEvent::Kind::enter, {}});
        }
    }
    target->handler({DragEvent::Kind::over, {}});
    bool has_uris = gtk_drag_dest_find_target(widget, context, target->uri_targets) != GDK_NONE;
    gdk_drag_status(context, has_uris ? chosen_action(context) : GdkDragAction(0), time);
    return TRUE;
}

gboolean report_leave(gpointer data) {
    auto* target = static_cast<DropTarget*>(data);
    target->pending_leave = 0;
    target->handler({DragEvent::Kind::leave, {}});
    return G_SOURCE_REMOVE;
}

// GTK sends a leave right before every drop, so the leave is reported only once the
// current event is over and no drop has followed it.
void on_leave(GtkWidget* widget, GdkDragContext*, guint, DropTarget* target) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
    target->inside = false;
    if (!target->pending_leave) target->pending_leave = g_idle_add(report_leave, target);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, DropTarget* target) {
    target->inside = false;
    if (target->pending_leave) {
        g_source_remove(target->pending_leave);
        target->pending_leave = 0;
    }
    GdkAtom uri_target = gtk_drag_dest_find_target(widget, context, target->uri_targets);
    if (uri_target == GDK_NONE) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        target->handler({DragEvent::Kind::drop, {}});
        return TRUE;
    }
    target->awaiting_data = true;
    gtk_drag_get_data(widget, context, uri_target, time);
    return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                      guint time, DropTarget* target) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (!target->awaiting_data) return;
    target->awaiting_data = false;
    std::vector<fs::path> paths = local_paths(data);
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    target->handler({DragEvent::Kind::drop, std::move(paths)});
}

}  // namespace

void attach_drop_target(GtkWidget* widget, DropHandler handler) {
    auto* target = new DropTarget;
    target->handler = std::move(handler);
    g_object_set_data_full(G_OBJECT(widget), "dropvane-drop-target", target,
                           [](gpointer data) { delete static_cast<DropTarget*>(data); });
    // The widget's own drop site is replaced by one that leaves every decision to the handlers below.
    gtk_drag_dest_set(widget, GtkDestDefaults(0), nullptr, 0,
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    gtk_drag_dest_set_target_list(widget, target->uri_targets);
    // Handlers connected here run before the widget's own class handlers; answering TRUE,
    // or stopping the emission, keeps those from ever seeing the drag.
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), target);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), target);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), target);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data_received), target);
}

}  // namespace dropvane::gui
