/*
 * Brings a statement from a dropped path or the clipboard through reading, parsing, the staging
 * dialog and the choice of account. Both entry coroutines hand their text to processStatementText,
 * which does everything from parsing on. Each holds its own copy of the IntakeScreen across
 * suspensions, but the pointers in it may outlive their targets, so `shown` is tested again after
 * an await before the host or a callback is used. A caught exception becomes the text in
 * `failure`, reported once the try block is left.
 */
#include "intake/statement_intake.h"

#include <glib.h>

#include <memory>

#include "intake/import_preview_dialog.h"
#include "intake/ofx_qfx_parser.h"
#include "intake/statement_file.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/text.h"
#include "store/books_providers.h"
#include "widgets/colour.h"

namespace kebro::intake {
namespace {

constexpr const char* kClass = "StatementIntake";
constexpr widgets::Rgb kRed{0xEF, 0x44, 0x44};
constexpr widgets::Rgb kAmber{0xF5, 0x9E, 0x0B};
constexpr widgets::Rgb kGreen{0x10, 0xB9, 0x81};

ProviderScope& scopeOf(const IntakeScreen& screen) { return screen.scope ? *screen.scope : appScope(); }

// Callers may use this straight after an await: once the screen is gone, or without a host, the
// message is dropped.
void say(const IntakeScreen& screen, const std::string& text, std::optional<widgets::Rgb> colour, int ms) {
    if (screen.shown && screen.host) screen.host->showMessage(text, colour, ms);
}

// True for a folder or a FIFO as well, so those go on to readStatementFile and are refused there
// with an error the user sees.
bool pathExists(const std::string& path) {
    return !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

}  // namespace

std::vector<store::AccountWithBalance> accountsForImport(ProviderScope& scope) {
    // A delivered list that is empty still counts as an answer; the repository is asked only while
    // there is no value at all.
    if (const auto* delivered = scope.read(store::accountsWithBalancesProvider).valueOrNull()) return *delivered;
    return scope.read(store::repositoryProvider).accountsWithBalances();
}

Task<void> processStatementText(IntakeScreen screen, std::string text, std::string sourceName) {
    std::optional<std::string> failure;
    try {
        ProviderScope& scope = scopeOf(screen);
        store::BooksDatabase* database = &scope.read(store::databaseProvider);
        // Taken before the parse suspends, so the dialog gets the accounts as they stood when the
        // import began.
        std::vector<store::AccountWithBalance> accounts = accountsForImport(scope);
        // Must come before `text` is moved into the parser; it only picks the wording for a result
        // without rows.
        const bool ofx = findIgnoringAsciiCase(text, "<OFX") != std::string::npos;
        Task<StatementRows> parsing = parseStatement(database, std::move(text));
        auto rows = std::make_shared<StatementRows>(co_await parsing);
        if (!screen.shown) co_return;
        if (rows->empty()) {
            // An OFX file that reads but lists nothing is no file of the wrong format.
            say(screen,
                ofx ? sourceName + " is an OFX file without transactions: there is nothing to import."
                    : "No transactions could be parsed from " + sourceName + " (expected OFX, QFX, QIF, or CSV format).",
                kAmber, 4000);
            co_return;
        }
        const std::optional<std::int64_t> initial =
            screen.selectedAccountId ? screen.selectedAccountId() : std::nullopt;
        ImportPostingServices services = ImportPostingServices::forScope(scope);
        Task<std::optional<std::int64_t>> staging = showImportPreviewDialog(
            screen.host, std::move(rows), std::move(accounts), initial, screen.isDark, std::move(services));
        const std::optional<std::int64_t> accountId = co_await staging;
        if (accountId && screen.shown) {
            const std::optional<store::Account> account = scope.read(store::databaseProvider).getAccountById(*accountId);
            if (account && screen.shown && screen.selectAccount) screen.selectAccount(*account);
        }
        say(screen, "Loaded and processed statement from " + sourceName, kGreen, 3000);
    } catch (const std::exception& e) {
        failure = statementFailureText(e);
    }
    if (failure) {
        logLine(kClass, "Failed to parse statement from " + sourceName + ": " + *failure);
        say(screen, "Failed to parse statement from " + sourceName + ": " + *failure, kRed, 4000);
    }
}

Task<void> handleDroppedStatementFile(IntakeScreen screen, std::vector<std::string> paths) {
    if (paths.empty()) co_return;
    const std::string path = paths.front();
    if (!pathExists(path)) co_return;
    std::optional<std::string> text;
    std::optional<std::string> failure;
    try {
        Task<std::string> reading = readStatementFile(path);
        text = co_await reading;
    } catch (const std::exception& e) {
        failure = statementFailureText(e);
    }
    if (failure) {
        say(screen, "Error reading dropped file: " + *failure, kRed, 4000);
        co_return;
    }
    if (!screen.shown) co_return;
    // `text` is set here, as a failed read has returned above. This stands outside the try block
    // because processStatementText reports its own failures. "/home/a/jan.ofx" is announced as
    // "jan.ofx".
    Task<void> processing = processStatementText(screen, std::move(*text), lastPathSegment(path, "Dropped File"));
    co_await processing;
}

Task<void> importStatementFromClipboard(IntakeScreen screen) {
    std::optional<std::string> failure;
    std::optional<std::string> statement;
    std::string sourceName = "Clipboard Statement";
    try {
        Task<std::optional<std::string>> clipboard = readClipboardText(screen.context);
        const std::optional<std::string> clip = co_await clipboard;
        if (!screen.shown) co_return;
        const std::string trimmed = text::trimWhitespace(clip.value_or(""));
        if (trimmed.empty()) {
            say(screen, "Clipboard is empty.", std::nullopt, 2000);
            co_return;
        }
        const std::string path = trimmed.find('\n') == std::string::npos ? pastedPath(trimmed) : std::string();
        if (pathExists(path)) {
            Task<std::string> reading = readStatementFile(path);
            statement = co_await reading;
            sourceName = lastPathSegment(path, "Pasted File");
        } else {
            // GTK hands clipboard text over as UTF-8, so it skips the decoding a file's bytes go
            // through.
            statement = trimmed;
        }
    } catch (const std::exception& e) {
        failure = statementFailureText(e);
    }
    if (failure) {
        say(screen, "Error reading clipboard: " + *failure, kRed, 4000);
        co_return;
    }
    if (!screen.shown) co_return;
    Task<void> processing = processStatementText(screen, std::move(*statement), sourceName);
    co_await processing;
}

}  // namespace kebro::intake
