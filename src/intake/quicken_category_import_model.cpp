/*
 * Carries a category list from a dropped path or the lent picker into the books and reports the
 * outcome. Both entry points read the file and hand its text to runCategoryImport, where
 * isProcessing_ keeps a second import out. Changes reach the view through notify. After a wait the
 * coroutines test a watch on alive_ before touching members, because the dialog may be gone by
 * then.
 */
#include "intake/quicken_category_import_model.h"

#include <utility>

#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/message_text.h"
#include "platform/text.h"

namespace kebro::intake {

// "/home/a/list.csv" gives "list.csv", a bare name comes back unchanged, and a path ending in a
// slash gives an empty name.
std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string categoryImportFailureText(std::string_view text, const std::string& failure) {
    // A refusal that names the file's kind ("This file is an OFX/QFX bank statement, not a category
    // list...") says all.
    if (failure.starts_with("This file is")) return failure;
    std::string_view start = text::trimmedWhitespace(text);
    // The text is trimmed again behind a byte order mark, since blank lines there would hide the
    // opening bracket from the tests below.
    if (start.starts_with("\xEF\xBB\xBF")) start = text::trimmedWhitespace(start.substr(3));
    const char* kind = nullptr;
    if (start.starts_with("[") || start.starts_with("{"))
        kind = "a JSON category list";
    else if (start.starts_with("<?xml") || start.find("<gnm:Workbook") != std::string_view::npos)
        kind = "a Gnumeric workbook";
    if (!kind) return kImportFailedPrefix + failure;
    // A full stop is added when the failure lacks one: "Bad entry" continues as "Bad entry.
    // Nothing was added".
    return std::string("This file is ") + kind + ", and it could not be imported: " + failure +
           (failure.ends_with(".") ? "" : ".") + " Nothing was added; correct the list and import it again.";
}

void QuickenCategoryImportDialogState::markDropHover() {
    isDragging_ = true;
    notify();
}

void QuickenCategoryImportDialogState::clearDropHover() {
    isDragging_ = false;
    notify();
}

Task<void> QuickenCategoryImportDialogState::onCategoryFileDropped(std::vector<std::string> paths) {
    clearDropHover();
    if (paths.empty() || isProcessing_) co_return;
    std::string text;
    try {
        text = readCategoryListFile(paths.front());
    } catch (const std::exception& e) {
        errorText_ = kReadFailedPrefix + messageOf(e);
        notify();
        co_return;
    }
    Task<void> import = runCategoryImport(std::move(text), fileNameOf(paths.front()));
    co_await std::move(import);
}

Task<void> QuickenCategoryImportDialogState::pickCategoryFile() {
    if (isProcessing_) co_return;
    const Alive::Watch watch = alive_.watch();
    std::optional<std::string> path;
    std::string text;
    std::optional<std::string> failure;
    try {
        Task<std::optional<std::string>> picking = ui_.pickFile();
        path = co_await std::move(picking);
        if (!watch || !path) co_return;
        text = readCategoryListFile(*path);
    } catch (const std::exception& e) {
        failure = messageOf(e);
    }
    if (!watch) co_return;
    if (failure) {
        // An unreadable file ends here too, so a picked file gets this prefix where a dropped one
        // gets kReadFailedPrefix.
        errorText_ = kFilePickerErrorPrefix + *failure;
        notify();
        co_return;
    }
    Task<void> import = runCategoryImport(std::move(text), fileNameOf(*path));
    co_await std::move(import);
}

Task<void> QuickenCategoryImportDialogState::runCategoryImport(std::string text, std::string fileName) {
    if (isProcessing_) co_return;
    const Alive::Watch watch = alive_.watch();
    // Set before the first wait, so a second call made during the sleep returns at once.
    isProcessing_ = true;
    errorText_.reset();
    notify();
    // Let the busy drop zone draw before the books are written.
    co_await sleepMs(1);
    if (!watch) co_return;
    std::optional<CategoryImportSummary> summary;
    std::optional<std::string> failure;
    try {
        summary = importCategoryTree(text, ui_.database());
    } catch (const std::exception& e) {
        failure = categoryImportFailureText(text, messageOf(e));
    }
    if (!watch) co_return;
    if (failure) {
        isProcessing_ = false;
        errorText_ = *failure;
        notify();
        co_return;
    }
    // The flag is cleared first because finish closes the dialog that holds this state; no member
    // is touched afterwards.
    isProcessing_ = false;
    if (ui_.finish) ui_.finish(fileName, *summary);
}

}  // namespace kebro::intake
