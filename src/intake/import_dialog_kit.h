#pragma once
// Parts the file import dialogs share: the header row (icon, title over a muted subtitle, close
// button), and a widget made into a drop target for files.
#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

namespace kebro::intake {

// The local paths of a "text/uri-list" drop; other URIs are left out.
std::vector<std::string> droppedPaths(const Gtk::SelectionData& data);

// Makes `zone` take dropped files: `hover` while a file is dragged over it, `leave` when it leaves,
// `drop` with the dropped paths. Each runs guarded under `className`.
void makeFileDropTarget(Gtk::Widget& zone, const char* className, std::function<void()> hover,
                        std::function<void()> leave, std::function<void(std::vector<std::string>)> drop);

// Fills `row` with the icon, the bold title (named `titleName`) over the subtitle (styled with
// `mutedClass`), and `close` on the right (an icon button named `closeName`). Answers the subtitle.
Gtk::Label& fillImportDialogHeader(Gtk::Box& row, const std::string& iconName, const std::string& title,
                                   const std::string& titleName, const std::string& subtitle,
                                   const std::string& mutedClass, Gtk::Button& close, const std::string& closeName);

}  // namespace kebro::intake
