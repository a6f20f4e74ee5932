#pragma once
// The tools screen's own state, without any widget: the bank-link settings form, the display of a
// running routing-directory import, the theme switch and the soft close of a year. Everything else
// on the screen opens a dialog or starts a flow that lives elsewhere.
//
// The soft-closed year and the theme are app-wide state values (closedBooksYearProvider,
// darkModeProvider); the screen reads and writes them but keeps neither. The bank-link secret is
// never logged and the form only ever hands it to the books.
#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "shell/tools/tool_messages.h"
#include "shell/tools/year_end_close_model.h"
#include "store/books_database.h"
#include "store/companions.h"

namespace kebro::shell {

inline constexpr const char* kEnvironmentProduction = "production";
inline constexpr const char* kEnvironmentSandbox = "sandbox";

// The environment menu's entries: label and stored value.
struct EnvironmentChoice {
    const char* label;
    const char* value;
};
inline constexpr EnvironmentChoice kEnvironmentChoices[] = {{"Production", kEnvironmentProduction},
                                                            {"Sandbox", kEnvironmentSandbox}};

inline constexpr const char* kPlaidSavedText = "Plaid credentials saved successfully!";
inline constexpr const char* kPlaidSaveFailedPrefix = "Failed to save Plaid settings: ";
inline constexpr const char* kPlaidReadFailedPrefix = "The stored Plaid settings could not be read: ";
inline constexpr const char* kRoutingImportRunningText = "Parsing and importing routing numbers...";

// Text without the white space around it (Unicode white space, as a pasted credential may carry).
std::string trimmedText(const std::string& text);

// The bank-link settings form as the user filled it in.
struct BankLinkForm {
    std::string clientId;
    std::string secret;
    std::string clientName;
    std::string phoneNumber;
    std::string selectedEnvironment = kEnvironmentProduction;
};
// The row the form stores: client id and secret trimmed (also when that leaves them empty), the
// environment as chosen, client name and phone number trimmed or none when that leaves them empty.
store::PlaidConfigsCompanion plaidConfigFromForm(const BankLinkForm& form);

// The close card's line for the soft-closed year.
std::string softCloseCardText(std::optional<int> closedYear);
// The theme card's line.
std::string themeCardText(bool dark);

// One entry of the soft close menu: a year, or none for "None (Open all)".
struct SoftCloseChoice {
    std::optional<int> year;
    std::string label;
};

// The "Select Year to Close" dialog: its menu and its own current choice, which reaches
// closedBooksYearProvider only on "Confirm".
class SoftCloseDialogState {
public:
    // The choice starts at the stored year, or at the year before `currentYear` when none is stored.
    SoftCloseDialogState(std::optional<int> storedYear, int currentYear);

    // "None (Open all)" first, then `currentYear` and the nine years before it, newest first.
    const std::vector<SoftCloseChoice>& choices() const { return choices_; }
    const std::optional<int>& choice() const { return choice_; }
    // The menu position of the choice; none when it is not offered.
    std::optional<std::size_t> choiceIndex() const;
    void choose(std::size_t index);

private:
    std::vector<SoftCloseChoice> choices_;
    std::optional<int> choice_;
};

// "Confirm" of the soft close dialog: stores its choice in closedBooksYearProvider of `scope` (none
// for "None (Open all)").
void storeSoftClose(ProviderScope& scope, const SoftCloseDialogState& dialog);

// What the tools screen needs from the program.
struct AppToolsServices {
    // Where darkModeProvider and closedBooksYearProvider live.
    ProviderScope* scope = nullptr;
    // The books; throws while they are locked.
    std::function<store::BooksDatabase&()> database;
    // The calendar year now.
    std::function<int()> currentYear;
    // What the year-end close dialog opened from the screen works with.
    YearEndCloseServices yearEndClose;

    // The program's own, over `scope`.
    static AppToolsServices fromScope(ProviderScope& scope);
};

// The routing-directory import, lent by the chart-of-accounts subsystem.
struct RoutingDirectoryImport {
    // The file picker: the chosen path, or none when the user cancelled.
    std::function<Task<std::optional<std::string>>()> pickFile;
    // Reads and stores the directory file; answers how many routing numbers were stored.
    std::function<Task<std::int64_t>(store::BooksDatabase&, std::string path)> parseFedAchDirectory;

    bool available() const { return pickFile && parseFedAchDirectory; }
};

class AppToolsScreenState {
public:
    explicit AppToolsScreenState(AppToolsServices services);
    AppToolsScreenState(const AppToolsScreenState&) = delete;
    AppToolsScreenState& operator=(const AppToolsScreenState&) = delete;
    ~AppToolsScreenState();

    // --- routing-directory import display
    bool isImportingRoutingDirectory() const { return isImportingRoutingDirectory_; }
    const std::optional<std::string>& routingImportStatus() const { return routingImportStatus_; }

    // --- the bank-link form; the view writes each field as it is edited
    BankLinkForm& form() { return form_; }
    const BankLinkForm& form() const { return form_; }

    // --- app-wide values
    bool isDarkMode() const;
    void setDarkMode(bool dark);
    std::optional<int> closedBooksYear() const;
    // A fresh soft close dialog on the stored year.
    SoftCloseDialogState softCloseDialog() const;
    // "Confirm" of the soft close dialog: stores its choice (none for "None (Open all)").
    void confirmSoftClose(const SoftCloseDialogState& dialog);

    // Fills the form from the stored configuration, when one is stored and the screen is still
    // shown. A failure is kept (bankLinkReadFailure) and saving stays off: blank fields saved over
    // settings that could not be read would replace them.
    Task<void> loadBankLinkSettings();
    // Whether the stored configuration was read, so the form may replace it.
    bool canSavePlaidSettings() const { return bankLinkRead_; }
    const std::optional<std::string>& bankLinkReadFailure() const { return bankLinkReadFailure_; }
    // Replaces the stored configuration with the form's and reports the outcome; does nothing until
    // the stored configuration was read.
    Task<void> savePlaidSettings(ToolMessageSink showMessage);
    // Picks a directory file, imports it and reports the outcome; a cancelled pick says nothing.
    Task<void> importFedAchDirectory(RoutingDirectoryImport import, ToolMessageSink showMessage);

    // Emitted after every change the view should draw.
    sigc::signal<void()>& changed() { return changed_; }
    // Emitted when the form's fields were replaced from the books (the view refills its fields).
    sigc::signal<void()>& formLoaded() { return formLoaded_; }
    // Emitted after the app-wide theme or soft-closed year changed.
    sigc::signal<void()>& appStateChanged() { return appStateChanged_; }

    // Ends every running step quietly (the screen is going).
    void dispose() { alive_.revoke(); }
    // Alive while the screen is shown; flows started from it stop once it ends.
    Alive::Watch watch() const { return alive_.watch(); }
    ProviderScope* scope() const { return services_.scope; }
    const AppToolsServices& services() const { return services_; }

private:
    AppToolsServices services_;
    bool isImportingRoutingDirectory_ = false;
    std::optional<std::string> routingImportStatus_;
    BankLinkForm form_;
    bool bankLinkRead_ = false;
    std::optional<std::string> bankLinkReadFailure_;
    sigc::signal<void()> changed_;
    sigc::signal<void()> formLoaded_;
    sigc::signal<void()> appStateChanged_;
    sigc::connection darkWatch_;
    sigc::connection yearWatch_;
    Alive alive_;
};

}  // namespace kebro::shell
