// The tools screen's own state: the soft close dialog, the bank-link settings on real books, and the
// display of a routing-directory import.
#include "shell/tools/app_tools_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "intake/plaid_config_store.h"
#include "platform/async/task.h"
#include "widgets/widget_providers.h"
#include "support/test_env.h"

namespace kebro::shell {
using namespace kebro::widgets;
namespace {

// One message the state sent to its sink. The sink's third argument, an int, is not kept.
struct Message {
    std::string text;
    std::optional<Rgb> colour;
};

// Takes the path by value, so the coroutine frame owns it for as long as the task exists.
Task<std::optional<std::string>> pickPath(std::optional<std::string> path) { co_return path; }
Task<std::int64_t> importRows(std::int64_t rows) { co_return rows; }
// The co_return is never reached, but it makes this function a coroutine: the error goes into the
// task instead of being thrown straight out of the call.
Task<std::int64_t> failImport() {
    throw Error("unreadable file");
    co_return 0;
}

// Gives each test its own provider scope and its own books in a new temporary directory. The state
// under test reaches both through services(), so a test can prepare or inspect them directly
// beside it.
class AppToolsModelTest : public ::testing::Test {
protected:
    AppToolsServices services() {
        AppToolsServices s;
        s.scope = &scope;
        // The database is handed over as a callback run at the time of use, which lets a test
        // replace it with one that starts or stops throwing midway.
        s.database = [this]() -> store::BooksDatabase& { return db; };
        // Fixed, so the expected menus and default years do not depend on the clock.
        s.currentYear = [] { return 2026; };
        return s;
    }
    ToolMessageSink sink() {
        return [this](const std::string& text, std::optional<Rgb> colour, int) { messages.push_back({text, colour}); };
    }
    // Runs the load to its end on the main loop. The coroutine lambda captures nothing and takes
    // its pointers as parameters, because captures would live in the lambda object and not in the
    // coroutine frame. A timeout in the ASSERT leaves only this helper, not the calling test.
    void loadSettings(AppToolsScreenState& state) {
        bool done = false;
        auto run = [](AppToolsScreenState* s, bool* flag) -> Task<void> {
            co_await s->loadBankLinkSettings();
            *flag = true;
        };
        start(run(&state, &done));
        ASSERT_TRUE(test::runLoopUntil([&] { return done; }));
    }
    // Returns once the save has finished, so the rows and messages can be checked right after it.
    void save(AppToolsScreenState& state) { runSync(state.savePlaidSettings(sink())); }

    ProviderScope scope;
    // Must stay declared before db, whose initialiser reads it.
    std::string path = test::makeTempDir("books") + "/sorvane_kebro.sqlite";
    store::BooksDatabase db{store::EncryptedConnection("tools", path)};
    std::vector<Message> messages;
};

// ---- soft close

TEST_F(AppToolsModelTest, SoftCloseMenuOffersNoneThenTheLastTenYears) {
    // The menu has 11 entries: the open-all choice, then 2026 down to 2017.
    SoftCloseDialogState dialog(std::nullopt, 2026);
    std::vector<std::string> labels;
    for (const auto& c : dialog.choices()) labels.push_back(c.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"None (Open all)", "2026", "2025", "2024", "2023", "2022", "2021",
                                                "2020", "2019", "2018", "2017"}));
    EXPECT_FALSE(dialog.choices().front().year.has_value());
}

TEST_F(AppToolsModelTest, SoftCloseOpensOnTheStoredYearOrElseTheYearBefore) {
    AppToolsScreenState state(services());
    // With no year stored the dialog opens on 2026 - 1 = 2025. That is index 2, because index 0 is
    // the open-all choice and index 1 is 2026.
    EXPECT_EQ(state.softCloseDialog().choice(), std::optional<int>(2025));
    EXPECT_EQ(state.softCloseDialog().choiceIndex(), std::optional<std::size_t>(2));

    scope.set(closedBooksYearProvider, std::optional<int>(2020));
    // The stored year is read anew for each dialog, so a state built before the write still opens
    // on 2020.
    EXPECT_EQ(state.softCloseDialog().choice(), std::optional<int>(2020));
}

TEST_F(AppToolsModelTest, ConfirmStoresTheChoiceAndCancelKeepsTheOldYear) {
    AppToolsScreenState state(services());
    int redraws = 0;
    state.appStateChanged().connect([&] { ++redraws; });
    EXPECT_EQ(softCloseCardText(state.closedBooksYear()), "No year is currently closed.");

    SoftCloseDialogState dialog = state.softCloseDialog();
    dialog.choose(3);  // 2024
    state.confirmSoftClose(dialog);
    EXPECT_EQ(scope.read(closedBooksYearProvider), std::optional<int>(2024));
    EXPECT_EQ(softCloseCardText(state.closedBooksYear()), "Books are closed for 2024 and earlier.");
    // Building a dialog and choosing in it redraw nothing; the single redraw comes from the
    // confirm.
    EXPECT_EQ(redraws, 1);

    // Cancel: a different year was chosen in the menu but never confirmed.
    SoftCloseDialogState cancelled = state.softCloseDialog();
    EXPECT_EQ(cancelled.choice(), std::optional<int>(2024));
    // Choosing changes only this dialog object. The provider is written by confirmSoftClose, which
    // is not called here.
    cancelled.choose(1);
    EXPECT_EQ(scope.read(closedBooksYearProvider), std::optional<int>(2024));

    SoftCloseDialogState openAll = state.softCloseDialog();
    // Index 0 carries no year, so confirming it clears the stored year and opens all the books
    // again.
    openAll.choose(0);
    state.confirmSoftClose(openAll);
    EXPECT_FALSE(scope.read(closedBooksYearProvider).has_value());
    EXPECT_EQ(softCloseCardText(state.closedBooksYear()), "No year is currently closed.");
}

TEST_F(AppToolsModelTest, ThemeSwitchWritesTheAppWideFlag) {
    AppToolsScreenState state(services());
    EXPECT_EQ(themeCardText(state.isDarkMode()), "Currently set to Clean Light Mode");
    state.setDarkMode(true);
    EXPECT_TRUE(scope.read(darkModeProvider));
    EXPECT_EQ(themeCardText(state.isDarkMode()), "Currently set to Dark Slate Mode");
}

// ---- bank-link settings

TEST_F(AppToolsModelTest, LoadingFromAnEmptyTableFillsNothing) {
    AppToolsScreenState state(services());
    int loaded = 0;
    state.formLoaded().connect([&] { ++loaded; });
    loadSettings(state);
    // With no stored row the form is left alone and formLoaded is not emitted, so the form keeps
    // its default environment.
    EXPECT_EQ(loaded, 0);
    const BankLinkForm& f = state.form();
    EXPECT_EQ(f.clientId + f.secret + f.clientName + f.phoneNumber, "");
    EXPECT_EQ(f.selectedEnvironment, "production");
}

TEST_F(AppToolsModelTest, LoadingFillsTheFormAndEmptiesMissingOptionalFields) {
    store::PlaidConfigsCompanion c;
    c.clientId = std::string("cid");
    c.secret = std::string("sec");
    c.environment = std::string("sandbox");
    intake::replacePlaidConfig(db, c);

    AppToolsScreenState state(services());
    // The stored row has no client name, and the load must empty the field rather than leave the
    // earlier text beside credentials it does not belong to.
    state.form().clientName = "typed before the load";
    loadSettings(state);
    EXPECT_EQ(state.form().clientId, "cid");
    EXPECT_EQ(state.form().secret, "sec");
    EXPECT_EQ(state.form().clientName, "");
    EXPECT_EQ(state.form().phoneNumber, "");
    EXPECT_EQ(state.form().selectedEnvironment, "sandbox");
}

TEST_F(AppToolsModelTest, ALoadThatEndsAfterTheScreenWentChangesNothing) {
    store::PlaidConfigsCompanion c;
    c.clientId = std::string("cid");
    c.secret = std::string("sec");
    c.environment = std::string("sandbox");
    intake::replacePlaidConfig(db, c);
    AppToolsScreenState state(services());
    // The load is started but not waited for, so that dispose comes before its result is applied.
    // The loop then runs for 50 ms to give a late result the chance to show up in the form.
    start(state.loadBankLinkSettings());
    state.dispose();
    test::runLoopFor(50);
    EXPECT_EQ(state.form().clientId, "");
}

TEST_F(AppToolsModelTest, SavingTwiceKeepsOneTrimmedRow) {
    AppToolsScreenState state(services());
    loadSettings(state);
    // The fields are, in order: client id, secret, client name, phone number, environment.
    state.form() = {" first ", "s1", "", "", "production"};
    save(state);
    // Every text here has blanks around it. The phone number is nothing but blanks, so it trims to
    // empty and is stored as no value, while "Ann Lee" keeps its inner space.
    state.form() = {"\t second-id \n", "  second-secret ", "  Ann Lee ", "   ", "sandbox"};
    save(state);

    const auto rows = db.select(db.plaidConfigs());
    // The second save replaces the first row instead of adding one.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].clientId, "second-id");
    EXPECT_EQ(rows[0].secret, "second-secret");
    EXPECT_EQ(rows[0].environment, "sandbox");
    EXPECT_EQ(rows[0].clientName, std::optional<std::string>("Ann Lee"));
    EXPECT_FALSE(rows[0].phoneNumber.has_value());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, "Plaid credentials saved successfully!");
    EXPECT_EQ(messages[1].colour, colours::green);
}

TEST_F(AppToolsModelTest, EmptyCredentialsAreStoredAsEmptyTexts) {
    AppToolsScreenState state(services());
    loadSettings(state);
    // Unlike the optional fields, a blank client id or secret is stored as an empty text, and the
    // save is not refused.
    state.form() = {"   ", "", "", "", "production"};
    save(state);
    const auto stored = intake::loadPlaidConfig(db);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->clientId, "");
    EXPECT_EQ(stored->secret, "");
}

TEST_F(AppToolsModelTest, AFailedSaveIsReportedInRed) {
    bool locked = false;
    AppToolsServices lockable = services();
    // The flag is looked at on each call, so the load below succeeds and only the later save meets
    // the error.
    lockable.database = [this, &locked]() -> store::BooksDatabase& {
        if (locked) throw Error("Database password not provided");
        return db;
    };
    AppToolsScreenState state(std::move(lockable));
    // The load has to succeed first, since a save without a successful read is refused before it
    // reaches the database.
    loadSettings(state);
    locked = true;
    state.form() = {"id", "s", "", "", "production"};
    save(state);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Failed to save Plaid settings: Database password not provided");
    EXPECT_EQ(messages[0].colour, colours::red);
}

// After a failed read the form does not show what is stored, so saving it would overwrite good
// credentials with blanks.
TEST_F(AppToolsModelTest, SettingsThatCouldNotBeReadAreNeverSavedOver) {
    store::PlaidConfigsCompanion c;
    c.clientId = std::string("kept-id");
    c.secret = std::string("kept-secret");
    c.environment = std::string("sandbox");
    intake::replacePlaidConfig(db, c);
    bool unreadable = true;
    AppToolsServices flaky = services();
    flaky.database = [this, &unreadable]() -> store::BooksDatabase& {
        if (unreadable) throw Error("disk I/O error");
        return db;
    };
    AppToolsScreenState state(std::move(flaky));
    EXPECT_FALSE(state.canSavePlaidSettings()) << "not before the settings were read";
    loadSettings(state);
    EXPECT_EQ(state.bankLinkReadFailure(), std::optional<std::string>("disk I/O error"));
    EXPECT_FALSE(state.canSavePlaidSettings());

    // The database works again, but the settings still have not been read. The save must therefore
    // do nothing, without even a message, and leave the stored row as it was.
    unreadable = false;
    state.form() = {"", "", "", "", "production"};
    save(state);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(intake::loadPlaidConfig(db)->clientId, "kept-id");
}

TEST(TrimmedText, RemovesUnicodeWhiteSpaceOnBothSides) {
    EXPECT_EQ(trimmedText("  a b  "), "a b");
    EXPECT_EQ(trimmedText("\xC2\xA0key\xE2\x80\x83"), "key");  // no-break space, em space
    EXPECT_EQ(trimmedText(" \t\n"), "");
    // A byte that is not valid UTF-8 is kept, while the plain blanks around it still go.
    EXPECT_EQ(trimmedText(" \xFF "), "\xFF");  // not UTF-8: blanks only
}

// ---- routing directory

TEST_F(AppToolsModelTest, RoutingImportShowsItsStatusWhileRunningAndReports) {
    AppToolsScreenState state(services());
    std::vector<bool> running;
    // Samples the flag at each change signal, which tests the order of the changes and not just
    // the final value.
    state.changed().connect([&] { running.push_back(state.isImportingRoutingDirectory()); });

    // No path stands for a cancelled file picker: the flow ends without a message, a status or a
    // running flag.
    RoutingDirectoryImport cancel{[] { return pickPath(std::nullopt); },
                                  [](store::BooksDatabase&, std::string) { return importRows(0); }};
    runSync(state.importFedAchDirectory(cancel, sink()));
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(state.isImportingRoutingDirectory());
    EXPECT_FALSE(state.routingImportStatus().has_value());

    std::optional<std::string> statusWhileRunning;
    RoutingDirectoryImport ok{[] { return pickPath("/tmp/FedACHdir.txt"); },
                              [&](store::BooksDatabase&, std::string) {
                                  // Sampled from inside the importer, because the status is gone
                                  // again by the time the flow has ended.
                                  statusWhileRunning = state.routingImportStatus();
                                  return importRows(17);
                              }};
    // Drops whatever the cancelled run recorded, so that only the signals of this import are
    // compared.
    running.clear();
    runSync(state.importFedAchDirectory(ok, sink()));
    EXPECT_EQ(statusWhileRunning, std::optional<std::string>("Parsing and importing routing numbers..."));
    EXPECT_EQ(running, (std::vector<bool>{true, false}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Successfully imported 17 routing numbers into local database!");

    RoutingDirectoryImport bad{[] { return pickPath("/tmp/x.txt"); },
                               [](store::BooksDatabase&, std::string) { return failImport(); }};
    // The importer's error does not leave the flow: it becomes a red message, and the running flag
    // is reset as after a success.
    runSync(state.importFedAchDirectory(bad, sink()));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, "Failed to import FedACHdir: unreadable file");
    EXPECT_EQ(messages[1].colour, colours::red);
    EXPECT_FALSE(state.isImportingRoutingDirectory());
}

}  // namespace
}  // namespace kebro::shell
