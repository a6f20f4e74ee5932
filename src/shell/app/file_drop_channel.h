#pragma once
// The channel of the drag-and-drop plugin: files dragged over the window and dropped on it. The
// plugin makes the engine's view (the whole window) a drop target for files; the main screen
// listens here.
#include <gtk/gtk.h>
#include <sigc++/sigc++.h>

#include <string>
#include <vector>

#include "platform/providers.h"

namespace kebro::shell {

class FileDropChannel {
public:
    FileDropChannel() = default;
    FileDropChannel(const FileDropChannel&) = delete;
    FileDropChannel& operator=(const FileDropChannel&) = delete;
    ~FileDropChannel();

    // Makes `view` a drop target for files (once; a later view replaces the earlier one).
    void attach(GtkWidget* view);

    // A drag of files entered the window / left it (also just before a drop).
    sigc::signal<void()>& signalEnter() { return enter_; }
    sigc::signal<void()>& signalLeave() { return leave_; }
    // Files were dropped: their local paths, in the order given (entries that are no local file are
    // left out).
    sigc::signal<void(const std::vector<std::string>&)>& signalDrop() { return drop_; }

    // What a drop of this "text/uri-list" payload delivers.
    static std::vector<std::string> pathsFromUris(char** uris);

private:
    static gboolean onMotion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
    static void onLeave(GtkWidget*, GdkDragContext*, guint, gpointer self);
    static void onDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer self);
    void detach();

    GtkWidget* view_ = nullptr;
    bool inside_ = false;
    std::vector<gulong> handlers_;
    sigc::signal<void()> enter_;
    sigc::signal<void()> leave_;
    sigc::signal<void(const std::vector<std::string>&)> drop_;
};

inline const ObjectProvider<FileDropChannel> fileDropChannelProvider{
    [](Ref&) { return std::make_shared<FileDropChannel>(); }};

}  // namespace kebro::shell
