#pragma once
// The category-list import dialog's state and its three actions (drop, browse, import), without any
// widget. What the model does not do: it draws nothing and opens no dialog itself; the view lends it
// the file picker, the closing of the dialog and the result dialog.
#include <sigc++/sigc++.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/category_list_import.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "store/books_database.h"

namespace kebro::intake {

inline constexpr const char* kImportFailedPrefix = "Failed to parse Quicken CSV file: ";
inline constexpr const char* kFilePickerErrorPrefix = "File Picker Error: ";
inline constexpr const char* kReadFailedPrefix = "Failed to read file: ";

// What the dialog says of a list it could not import: a JSON list or a Gnumeric workbook is named
// as what it is, with what to do; a CSV or TSV list's failure follows kImportFailedPrefix; a refusal
// that already names the file's kind stands alone.
std::string categoryImportFailureText(std::string_view text, const std::string& failure);

// What the dialog lends its state.
struct CategoryImportUi {
    // The books; throws while they are locked.
    std::function<store::BooksDatabase&()> database;
    // The file-open dialog for one file of the category-list kinds; none when cancelled.
    std::function<Task<std::optional<std::string>>()> pickFile;
    // Closes the import dialog and shows the result for the file name and summary.
    std::function<void(const std::string& fileName, const CategoryImportSummary& summary)> finish;
};

class QuickenCategoryImportDialogState {
public:
    explicit QuickenCategoryImportDialogState(CategoryImportUi ui) : ui_(std::move(ui)) {}

    bool isDragging() const { return isDragging_; }
    bool isProcessing() const { return isProcessing_; }
    const std::optional<std::string>& errorText() const { return errorText_; }
    sigc::signal<void()>& changed() { return changed_; }

    void markDropHover();
    void clearDropHover();
    // The first dropped file, read whatever its name; a file that cannot be read shows
    // "Failed to read file: " and the reason.
    Task<void> onCategoryFileDropped(std::vector<std::string> paths);
    // The file picker; a failure shows "File Picker Error: " and the reason.
    Task<void> pickCategoryFile();
    // Imports the text; on success the dialog closes and the result shows, on failure what
    // categoryImportFailureText says. Ignored while an import runs.
    Task<void> runCategoryImport(std::string text, std::string fileName);

    // The dialog is going: every running step stops quietly.
    void dispose() { alive_.revoke(); }

private:
    void notify() { changed_.emit(); }

    CategoryImportUi ui_;
    bool isDragging_ = false;
    bool isProcessing_ = false;
    std::optional<std::string> errorText_;
    sigc::signal<void()> changed_;
    Alive alive_;
};

// The file's name without its folders.
std::string fileNameOf(const std::string& path);

}  // namespace kebro::intake
