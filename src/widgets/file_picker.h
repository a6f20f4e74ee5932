#pragma once
// The desktop's file-open dialog (a portal dialog where the desktop offers one) for choosing one file,
// awaited without blocking the main loop. Tests replace the dialog with a function of their own.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"

namespace Gtk {
class Widget;
}

namespace kebro::widgets {

// One entry of the dialog's type list: its shown name and glob patterns such as "*.zip.enc".
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
};

// The chosen file's path, or nothing when the dialog was cancelled. `context` is any widget of the
// window the dialog belongs to (may be null); `startFolder`, when set and present, is where it opens,
// even a hidden folder the user could not easily reach by hand.
Task<std::optional<std::string>> pickFile(Gtk::Widget* context, std::string title, std::vector<FileFilter> filters,
                                          std::string startFolder = {});

using FilePickerOverride = std::function<std::optional<std::string>(
    const std::string& title, const std::vector<FileFilter>& filters, const std::string& startFolder)>;

// Answers every later pickFile with `picker` instead of the dialog; an empty function restores it.
void setFilePickerOverride(FilePickerOverride picker);

}  // namespace kebro::widgets
