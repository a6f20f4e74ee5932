/*
 * Turns GTK's drag signals on one widget into enter, leave and drop signals for listeners. attach
 * connects the three static handlers with this as their data, and detach undoes that before
 * another view is taken or the channel goes. The handlers share inside_, which reduces repeated
 * motion events to one enter per visit.
 */
#include "shell/app/file_drop_channel.h"

#include "platform/log.h"

namespace kebro::shell {

FileDropChannel::~FileDropChannel() { detach(); }

void FileDropChannel::detach() {
    if (view_ == nullptr) return;
    for (gulong id : handlers_) g_signal_handler_disconnect(view_, id);
    handlers_.clear();
    // Without this, GObject would later write null into view_ of a channel that may be gone.
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    view_ = nullptr;
}

void FileDropChannel::attach(GtkWidget* view) {
    if (view == view_) return;
    detach();
    if (view == nullptr) return;
    view_ = view;
    // GObject sets view_ to null when the widget is destroyed, so detach does not touch a dead
    // one.
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    // With the default handling GTK highlights, accepts the drop and requests the data itself.
    gtk_drag_dest_set(view_, GTK_DEST_DEFAULT_ALL, targets, G_N_ELEMENTS(targets), GDK_ACTION_COPY);
    handlers_.push_back(g_signal_connect(view_, "drag-motion", G_CALLBACK(onMotion), this));
    handlers_.push_back(g_signal_connect(view_, "drag-leave", G_CALLBACK(onLeave), this));
    handlers_.push_back(g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDataReceived), this));
}

std::vector<std::string> FileDropChannel::pathsFromUris(char** uris) {
    std::vector<std::string> paths;
    if (uris == nullptr) return paths;
    for (char** uri = uris; *uri != nullptr; ++uri) {
        gchar* host = nullptr;
        // An entry that is no file URI gives a null path and is skipped; g_free accepts null.
        gchar* path = g_filename_from_uri(*uri, &host, nullptr);
        // A file on another machine is not the local file of the same path.
        const bool local = host == nullptr || g_strcmp0(host, "localhost") == 0;
        if (path != nullptr && local) paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return paths;
}

gboolean FileDropChannel::onMotion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
    auto* channel = static_cast<FileDropChannel*>(self);
    if (!channel->inside_) {
        channel->inside_ = true;
        guarded("FileDropChannel", [channel] { channel->enter_.emit(); });
    }
    // GTK answers the drag itself.
    return FALSE;
}

void FileDropChannel::onLeave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
    auto* channel = static_cast<FileDropChannel*>(self);
    if (!channel->inside_) return;
    channel->inside_ = false;
    guarded("FileDropChannel", [channel] { channel->leave_.emit(); });
}

void FileDropChannel::onDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                     gpointer self) {
    auto* channel = static_cast<FileDropChannel*>(self);
    // The drop ends the visit, so the next motion emits enter again.
    channel->inside_ = false;
    gchar** uris = gtk_selection_data_get_uris(data);
    // Data without URIs gives null, hence an empty list; drop is still emitted, so listeners must
    // accept one.
    std::vector<std::string> paths = pathsFromUris(uris);
    g_strfreev(uris);
    guarded("FileDropChannel", [&] { channel->drop_.emit(paths); });
}

}  // namespace kebro::shell
