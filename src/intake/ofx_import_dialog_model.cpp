/*
 * Takes a statement from a chosen path to a posted account and keeps the state the dialog draws. A
 * dropped or picked path is read into text, and both flows then hand that text to
 * parseAndPreviewStatementFile, which parses it, opens the staging dialog and passes its answer to
 * `close`. State setters emit a signal, so the drawing side follows without being called.
 * Exceptions become text in the error message, and after each wait a flow checks `shown` before it
 * touches the dialog again.
 */
#include "intake/ofx_import_dialog_model.h"

#include "intake/import_preview_dialog.h"
#include "intake/ofx_qfx_parser.h"
#include "intake/ofx_text.h"
#include "intake/statement_file.h"
#include "platform/error.h"
#include "platform/text.h"
#include "store/books_providers.h"
#include "widgets/file_picker.h"

namespace kebro::intake {

bool isAcceptedStatementExtension(const std::string& path) {
    // Only the last segment counts, so a dot in a folder name is no extension: "/a.ofx/june" is
    // refused, "/a/June.QFX" gives "qfx" and passes.
    const std::string segment = lastPathSegment(path, "");
    const auto dot = segment.find_last_of('.');
    if (dot == std::string::npos) return false;
    const std::string extension = text::lowerCase(segment.substr(dot + 1));
    return extension == "ofx" || extension == "qfx" || extension == "txt" || extension == "xml" ||
           extension == "ofxsgml";
}

bool isCsvTable(std::string_view text) {
    // Ruled out first, since OFX and QIF lines may hold commas or semicolons too.
    if (findIgnoringAsciiCase(text, "<OFX") != std::string_view::npos ||
        text::trimmedWhitespace(text).starts_with("!"))
        return false;
    std::vector<std::string_view> filled;
    // Stops at the second filled line, so a large statement is not split whole.
    for (std::size_t start = 0; start < text.size() && filled.size() < 2;) {
        // A last line without a line break ends at the text's end; `start` then passes the size
        // and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text::trimmedWhitespace(text.substr(start, end - start));
        if (!line.empty()) filled.push_back(line);
        start = end + 1;
    }
    if (filled.size() < 2) return false;
    // The separator must be the same in both lines: "Date;Amount" over "2024-01-31;5" is a table,
    // "Date,Amount" over "2024-01-31;5" is not.
    for (char separator : {'\t', ';', ','})
        if (filled[0].find(separator) != std::string_view::npos && filled[1].find(separator) != std::string_view::npos)
            return true;
    return false;
}

std::string statementDialogFailureText(bool csvTable, const std::string& failure) {
    if (csvTable)
        return "This file is a CSV table, not an OFX statement, and it does not read as a CSV statement either: " +
               failure;
    // A refusal that names what the file is ("This file is an investment statement...") says all.
    if (failure.starts_with("This file is")) return failure;
    // A refusal such as "This file holds 2 accounts..." gets this prefix too, as only "This file
    // is" stands alone.
    return "Failed to parse OFX/QFX statement: " + failure;
}

void OfxImportDialogState::setDragOver(bool over) {
    if (isDragOver_ == over) return;
    isDragOver_ = over;
    changed_.emit();
}

void OfxImportDialogState::setBusy(bool busy) {
    if (isBusy_ == busy) return;
    isBusy_ = busy;
    changed_.emit();
}

void OfxImportDialogState::setErrorMessage(std::optional<std::string> message) {
    // Emits even when the message is unchanged, unlike the two setters above.
    errorMessage_ = std::move(message);
    changed_.emit();
}

// Both parameters are taken by value: the coroutine keeps its own copies across its waits,
// whatever becomes of the caller's.
Task<void> parseAndPreviewStatementFile(OfxImportDialogContext dialog, std::string text) {
    dialog.state->setErrorMessage(std::nullopt);
    dialog.state->setBusy(true);
    // Must be decided before the text is moved into the parser below; the failure message needs it
    // later.
    const bool csvTable = isCsvTable(text);
    std::optional<std::string> failure;
    try {
        ProviderScope& scope = dialog.screen.scope ? *dialog.screen.scope : appScope();
        store::BooksDatabase* database = &scope.read(store::databaseProvider);
        std::vector<store::AccountWithBalance> accounts = accountsForImport(scope);
        Task<StatementRows> parsing = parseStatement(database, std::move(text));
        auto rows = std::make_shared<StatementRows>(co_await parsing);
        if (!dialog.shown) co_return;
        Task<std::optional<std::int64_t>> staging =
            showImportPreviewDialog(dialog.screen.host, std::move(rows), std::move(accounts), dialog.initialAccountId,
                                    dialog.screen.isDark, ImportPostingServices::forScope(scope));
        const std::optional<std::int64_t> result = co_await staging;
        // Busy stays set on this path, as the dialog closes, even when staging gave no account.
        if (dialog.shown && dialog.close) dialog.close(result);
    } catch (const std::exception& e) {
        failure = statementFailureText(e);
    }
    if (failure && dialog.shown) {
        // Busy ends first, so the signal sent with the message finds the dialog idle.
        dialog.state->setBusy(false);
        dialog.state->setErrorMessage(statementDialogFailureText(csvTable, *failure));
    }
}

Task<void> onOfxFileDropped(OfxImportDialogContext dialog, std::vector<std::string> paths) {
    // Comes before the checks so that a refused drop also ends the drag highlight.
    dialog.state->setDragOver(false);
    if (paths.empty() || dialog.state->isBusy()) co_return;
    // Only the first of several dropped files is read.
    const std::string path = paths.front();
    if (!isAcceptedStatementExtension(path)) {
        dialog.state->setErrorMessage("Invalid file extension. Please select/drop an OFX or QFX file.");
        co_return;
    }
    std::optional<std::string> text, failure;
    try {
        Task<std::string> reading = readStatementFile(path);
        text = co_await reading;
    } catch (const std::exception& e) {
        failure = statementFailureText(e);
    }
    if (!dialog.shown) co_return;
    if (failure) {
        dialog.state->setErrorMessage("Failed to read file: " + *failure);
        co_return;
    }
    Task<void> preview = parseAndPreviewStatementFile(dialog, std::move(*text));
    co_await preview;
}

Task<void> pickOfxFile(OfxImportDialogContext dialog) {
    if (dialog.state->isBusy()) co_return;
    std::optional<std::string> text, failure;
    try {
        std::vector<std::string> patterns;
        // A picked path is not put through isAcceptedStatementExtension; these patterns are the
        // only extension filter in this flow.
        for (const char* e : {"ofx", "OFX", "qfx", "QFX", "txt", "TXT", "xml", "XML", "ofxsgml", "OFXSGML"})
            patterns.push_back(std::string("*.") + e);
        std::vector<widgets::FileFilter> filters{{"Bank statements (OFX, QFX)", patterns}};
        Task<std::optional<std::string>> picking =
            widgets::pickFile(dialog.screen.context, "Select OFX/QFX Bank Statement", std::move(filters));
        const std::optional<std::string> path = co_await picking;
        // A cancelled picker ends the flow silently. Past this point either `text` or `failure` is
        // filled, which the dereference below relies on.
        if (!path || !dialog.shown) co_return;
        Task<std::string> reading = readStatementFile(*path);
        text = co_await reading;
    } catch (const std::exception& e) {
        failure = statementFailureText(e);
    }
    if (!dialog.shown) co_return;
    if (failure) {
        dialog.state->setErrorMessage("File Picker Error: " + *failure);
        co_return;
    }
    Task<void> preview = parseAndPreviewStatementFile(dialog, std::move(*text));
    co_await preview;
}

}  // namespace kebro::intake
