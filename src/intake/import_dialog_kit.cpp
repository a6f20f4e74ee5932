/*
 * Builds two pieces of interface for the import dialogs: a header row filled into a caller's box,
 * and a drop zone wired to three callbacks. A drop arrives as a URI list, is turned into file
 * paths and reaches the caller as one vector.
 */
#include "intake/import_dialog_kit.h"

#include "platform/log.h"
#include "widgets/dialog_card.h"
#include "widgets/widget_names.h"

namespace kebro::intake {

std::vector<std::string> droppedPaths(const Gtk::SelectionData& data) {
    std::vector<std::string> paths;
    for (const Glib::ustring& uri : data.get_uris()) {
        // filename_from_uri() throws for a URI that is not a file; catching inside the loop drops
        // that one and keeps the rest, so the result may be empty.
        try {
            paths.push_back(Glib::filename_from_uri(uri));
        } catch (const Glib::Error&) {
        }
    }
    return paths;
}

void makeFileDropTarget(Gtk::Widget& zone, const char* className, std::function<void()> hover,
                        std::function<void()> leave, std::function<void(std::vector<std::string>)> drop) {
    std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry("text/uri-list")};
    // DEST_DEFAULT_ALL has GTK answer the motion, fetch the data on a drop and finish the drag, so
    // the handlers below just pass events on.
    zone.drag_dest_set(targets, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
    zone.signal_drag_motion().connect(
        [className, hover](const Glib::RefPtr<Gdk::DragContext>&, int, int, guint) {
            // Motion events repeat while the pointer moves, so `hover` has to bear many runs per
            // drag.
            guarded(className, hover);
            return true;
        });
    zone.signal_drag_leave().connect(
        [className, leave](const Glib::RefPtr<Gdk::DragContext>&, guint) { guarded(className, leave); });
    zone.signal_drag_data_received().connect(
        [className, drop](const Glib::RefPtr<Gdk::DragContext>&, int, int, const Gtk::SelectionData& data, guint,
                          guint) { guarded(className, [&] { drop(droppedPaths(data)); }); });
}

Gtk::Label& fillImportDialogHeader(Gtk::Box& row, const std::string& iconName, const std::string& title,
                                   const std::string& titleName, const std::string& subtitle,
                                   const std::string& mutedClass, Gtk::Button& close, const std::string& closeName) {
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    row.pack_start(*icon, false, false);
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* heading = Gtk::manage(new Gtk::Label());
    // set_markup() would read an ampersand or angle bracket in the title as markup, hence the
    // escaping; the subtitle is set as plain text.
    heading->set_markup("<span size=\"large\" weight=\"bold\">" + widgets::escapeMarkup(title) + "</span>");
    heading->set_xalign(0.0f);
    widgets::nameWidget(*heading, titleName);
    titles->pack_start(*heading, false, false);
    auto* line = Gtk::manage(new Gtk::Label(subtitle));
    line->get_style_context()->add_class(mutedClass);
    line->set_xalign(0.0f);
    titles->pack_start(*line, false, false);
    row.pack_start(*titles, true, true);
    close.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    close.set_relief(Gtk::RELIEF_NONE);
    close.set_tooltip_text("Close");
    close.set_valign(Gtk::ALIGN_START);
    widgets::nameWidget(close, closeName);
    row.pack_end(close, false, false);
    // The label is managed by its container, so the reference is good while `row` keeps it.
    return *line;
}

}  // namespace kebro::intake
