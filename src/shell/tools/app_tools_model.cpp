/*
 * Holds what the tools screen knows between clicks and runs its longer steps as coroutines that
 * report through signals and a message sink. The stored bank-link row is read into the form first,
 * and saving is refused until that read has succeeded. Theme and soft-closed year stay in the
 * provider scope: writes go there, and the watches set in the constructor turn later changes into
 * appStateChanged. Each coroutine takes a watch on alive_ and, after a wait, touches members only
 * while that watch holds.
 */
#include "shell/tools/app_tools_model.h"

#include <glib.h>

#include <exception>
#include <utility>

#include "platform/text.h"
#include "intake/plaid_config_store.h"
#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/log.h"
#include "widgets/widget_providers.h"
#include "store/books_providers.h"

namespace kebro::shell {
using namespace kebro::widgets;

namespace {

constexpr const char* kClassName = "AppToolsScreen";

std::string describe(const std::exception_ptr& e) {
    // Rethrowing recovers the type of the stored exception. The pointer must not be null, which
    // holds for callers inside a catch block.
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return describeError(ex);
    } catch (...) {
        return "Unknown error";
    }
}

// The failure's own words, for a message that gives its own lead-in.
std::string reasonOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::optional<std::string> noneWhenEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string trimmedText(const std::string& text) { return text::trimWhitespace(text); }

store::PlaidConfigsCompanion plaidConfigFromForm(const BankLinkForm& form) {
    store::PlaidConfigsCompanion c;
    c.clientId = trimmedText(form.clientId);
    c.secret = trimmedText(form.secret);
    c.environment = form.selectedEnvironment;
    // Trimming comes first, so a client name of three spaces is stored as none, while the same
    // input as client id is stored as an empty string.
    c.clientName = noneWhenEmpty(trimmedText(form.clientName));
    c.phoneNumber = noneWhenEmpty(trimmedText(form.phoneNumber));
    return c;
}

std::string softCloseCardText(std::optional<int> closedYear) {
    if (!closedYear) return "No year is currently closed.";
    return "Books are closed for " + std::to_string(*closedYear) + " and earlier.";
}

std::string themeCardText(bool dark) {
    return dark ? "Currently set to Dark Slate Mode" : "Currently set to Clean Light Mode";
}

// ------------------------------------------------------------------------------------------------
// Soft close dialog

SoftCloseDialogState::SoftCloseDialogState(std::optional<int> storedYear, int currentYear)
    : choice_(storedYear ? storedYear : std::optional<int>(currentYear - 1)) {
    // With 2025 as the current year the menu holds none at index 0, 2025 at 1 and 2016 at 10. If
    // no year is stored, the choice starts at 2024, index 2.
    choices_.push_back({std::nullopt, "None (Open all)"});
    for (int year : closeYearChoices(currentYear)) choices_.push_back({year, std::to_string(year)});
}

std::optional<std::size_t> SoftCloseDialogState::choiceIndex() const {
    // Optionals are compared, so a choice of none finds the first entry. A stored 2010 seen in
    // 2025 matches no entry.
    for (std::size_t i = 0; i < choices_.size(); ++i)
        if (choices_[i].year == choice_) return i;
    return std::nullopt;
}

void SoftCloseDialogState::choose(std::size_t index) {
    // An index past the end leaves the choice as it was.
    if (index < choices_.size()) choice_ = choices_[index].year;
}

void storeSoftClose(ProviderScope& scope, const SoftCloseDialogState& dialog) {
    scope.set(closedBooksYearProvider, dialog.choice());
}

// ------------------------------------------------------------------------------------------------
// Services

AppToolsServices AppToolsServices::fromScope(ProviderScope& scope) {
    AppToolsServices s;
    s.scope = &scope;
    // The lambda below keeps this address, so the scope must outlive the services and their
    // copies.
    ProviderScope* owner = &scope;
    // The books are looked up at each call, so locked books throw where they are used and not
    // while the services are built.
    s.database = [owner]() -> store::BooksDatabase& { return owner->read(store::databaseProvider); };
    s.currentYear = [] { return currentCalendarYear(); };
    s.yearEndClose = YearEndCloseServices::fromScope(scope);
    return s;
}

// ------------------------------------------------------------------------------------------------
// Screen state

AppToolsScreenState::AppToolsScreenState(AppToolsServices services) : services_(std::move(services)) {
    // Without a scope there is nothing to watch, and the getters answer light mode and no closed
    // year.
    if (services_.scope != nullptr) {
        darkWatch_ = services_.scope->watch(darkModeProvider, [this](const bool&) { appStateChanged_.emit(); });
        yearWatch_ = services_.scope->watch(closedBooksYearProvider,
                                            [this](const std::optional<int>&) { appStateChanged_.emit(); });
    }
}

AppToolsScreenState::~AppToolsScreenState() {
    // Revoked first, so a coroutine that wakes later sees the end of its watch and returns without
    // touching this object.
    alive_.revoke();
    // The callbacks capture `this` and the scope may live longer, so they are cut off here.
    darkWatch_.disconnect();
    yearWatch_.disconnect();
}

bool AppToolsScreenState::isDarkMode() const {
    return services_.scope != nullptr && services_.scope->read(darkModeProvider);
}

void AppToolsScreenState::setDarkMode(bool dark) {
    if (services_.scope != nullptr) services_.scope->set(darkModeProvider, dark);
}

std::optional<int> AppToolsScreenState::closedBooksYear() const {
    if (services_.scope == nullptr) return std::nullopt;
    return services_.scope->read(closedBooksYearProvider);
}

SoftCloseDialogState AppToolsScreenState::softCloseDialog() const {
    const int now = services_.currentYear ? services_.currentYear() : currentCalendarYear();
    return SoftCloseDialogState(closedBooksYear(), now);
}

void AppToolsScreenState::confirmSoftClose(const SoftCloseDialogState& dialog) {
    if (services_.scope != nullptr) storeSoftClose(*services_.scope, dialog);
}

Task<void> AppToolsScreenState::loadBankLinkSettings() {
    // Taken before the first wait, while the object is surely there; afterwards it is the only way
    // to tell whether it still is.
    const Alive::Watch watch = alive_.watch();
    // The page is drawn first; the read follows on the next turn of the loop.
    co_await yieldToLoop();
    if (!watch) co_return;
    std::optional<store::PlaidConfig> stored;
    try {
        // Locked books throw here as well, so they are reported like a failed read.
        stored = intake::loadPlaidConfig(services_.database());
    } catch (...) {
        bankLinkReadFailure_ = describe(std::current_exception());
    }
    if (bankLinkReadFailure_) {
        logLine(kClassName, "Reading the Plaid settings failed: " + *bankLinkReadFailure_);
        changed_.emit();
        co_return;
    }
    // Set even when no row is stored, so that a first configuration can be saved.
    bankLinkRead_ = true;
    if (!stored) {
        changed_.emit();
        co_return;
    }
    form_.clientId = stored->clientId;
    form_.secret = stored->secret;
    form_.clientName = stored->clientName.value_or("");
    form_.phoneNumber = stored->phoneNumber.value_or("");
    form_.selectedEnvironment = stored->environment;
    // Sent before changed, so the fields already show the stored values when the save button is
    // enabled.
    formLoaded_.emit();
    changed_.emit();
}

Task<void> AppToolsScreenState::savePlaidSettings(ToolMessageSink showMessage) {
    if (!bankLinkRead_) co_return;
    const Alive::Watch watch = alive_.watch();
    std::optional<std::string> failure;
    try {
        intake::replacePlaidConfig(services_.database(), plaidConfigFromForm(form_));
    } catch (...) {
        failure = describe(std::current_exception());
    }
    // The write has succeeded or failed by now; only the report depends on the screen and the
    // sink.
    if (!watch || !showMessage) co_return;
    if (failure) {
        logLine(kClassName, "Saving the Plaid settings failed: " + *failure);
        showMessage(kPlaidSaveFailedPrefix + *failure, colours::red, kToolMessageMs);
    } else {
        showMessage(kPlaidSavedText, colours::green, kToolMessageMs);
    }
}

Task<void> AppToolsScreenState::importFedAchDirectory(RoutingDirectoryImport import, ToolMessageSink showMessage) {
    if (!import.available() || isImportingRoutingDirectory_) co_return;
    const Alive::Watch watch = alive_.watch();
    std::optional<std::string> path;
    std::optional<std::string> failure;
    try {
        path = co_await import.pickFile();
    } catch (...) {
        failure = reasonOf(std::current_exception());
    }
    if (!watch) co_return;
    // The display was not switched to running yet, so a failed picker has nothing to reset.
    if (failure) {
        if (showMessage) showMessage("Failed to import FedACHdir: " + *failure, colours::red, kToolMessageMs);
        co_return;
    }
    if (!path) {
        // A cancelled choice only clears the display.
        isImportingRoutingDirectory_ = false;
        routingImportStatus_.reset();
        changed_.emit();
        co_return;
    }

    isImportingRoutingDirectory_ = true;
    routingImportStatus_ = kRoutingImportRunningText;
    // Emitted before the wait, so the running display is up while the file is read.
    changed_.emit();
    std::optional<std::int64_t> stored;
    try {
        stored = co_await import.parseFedAchDirectory(services_.database(), *path);
    } catch (...) {
        failure = reasonOf(std::current_exception());
    }
    if (!watch) co_return;
    if (showMessage) {
        if (failure) {
            showMessage("Failed to import FedACHdir: " + *failure, colours::red, kToolMessageMs);
        } else {
            // With no failure the await has assigned `stored`, so it holds a value here.
            showMessage("Successfully imported " + std::to_string(*stored) + " routing numbers into local database!",
                        colours::green, kToolMessageMs);
        }
    }
    // Success and failure both pass here, so the import button returns either way.
    isImportingRoutingDirectory_ = false;
    routingImportStatus_.reset();
    changed_.emit();
}

}  // namespace kebro::shell
