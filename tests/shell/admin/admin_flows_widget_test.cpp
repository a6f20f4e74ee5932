// The administrative flows driven through their real dialogs in a modal host on the X display, over
// real books, the stand-in ledger server and the real openssl.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "shell/admin/admin_fixture.h"
#include "shell/admin/backup_flows.h"
#include "shell/admin/ledger_purge.h"
#include "shell/admin/master_reset.h"
#include "support/gtk_test_support.h"
#include "widgets/labeled_progress_bar.h"
#include "widgets/modal_host.h"

namespace kebro::admin::test {
using namespace kebro::widgets;
namespace {

using kebro::test::runLoopFor;
using kebro::test::runLoopUntil;

// Taking the path by value puts a copy in the coroutine's own frame, so the task does not depend
// on the caller's string when it resumes. An empty path plays a file chooser that was cancelled.
Task<std::optional<std::string>> answerWith(std::optional<std::string> path) { co_return path; }

// Searches depth first, the root itself before its children, and gives the first match or null. It
// uses forall rather than foreach because forall also visits the internal children of a container,
// which a composite widget may hold its parts in.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name() == name) return &root;
    auto* container = dynamic_cast<Gtk::Container*>(&root);
    if (!container) return nullptr;
    Gtk::Widget* found = nullptr;
    container->forall([&](Gtk::Widget& child) {
        // forall cannot be stopped early, so once there is a match the remaining children are
        // passed over here.
        if (!found) found = findNamed(child, name);
    });
    return found;
}

// Brings GTK up before the fixture's widgets are made.
struct GtkFirst {
    GtkFirst() : gtkUp(kebro::test::initGtk()) {}
    bool gtkUp;
};

// Bases are constructed in the order listed, and before the members. GtkFirst must therefore stay
// a base: the window, host and label below are GTK objects made in this class's own construction,
// before SetUp runs.
class AdminFlowsTest : public GtkFirst, public AdminFixture {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp before the fixture's part has run. The test body is
        // then skipped but TearDown still runs, which is why it checks the sidecar pointer for
        // null.
        ASSERT_TRUE(gtkUp) << "widget tests need an X display (run them under xvfb-run)";
        AdminFixture::SetUp();
        home.set_name("home");
        host.setHome(home);
        shown.show(host);
    }

    AdminScreen screen() { return AdminScreen{&host, alive.watch(), false}; }

    // Wires the flows to the fixture's real backup manager, sidecar and books, and replaces what a
    // test cannot let happen: the exit is recorded, the file chooser answers from `picked`, and
    // pauses take no time. The lambdas capture the fixture, so the result must not outlive it.
    // Tests change single fields of the returned value for their own case.
    AdminServices services() {
        AdminServices s{manager()};
        s.sidecar = sidecar.get();
        s.supportDirectory = [dir = support] { return dir; };
        // Dereferences whatever `books` holds at the time of the call, so no flow may ask for the
        // books after a test has reset that pointer.
        s.books = [this]() -> store::BooksDatabase& { return *books; };
        s.exitProgram = [this](int status) { exitStatus = status; };
        // `picked` is read when the flow asks for a file, not when the services are built.
        s.pickFile = [this](kebro::widgets::ModalHost*) { return answerWith(picked); };
        s.pause = [](int) { return pauseFor(0); };
        return s;
    }

    // Looks the widget up afresh on each call, since dialogs come and go inside the host. Keep a
    // returned pointer no longer than its dialog is open.
    Gtk::Widget* named(const std::string& name) { return findNamed(host, name); }
    bool showing(const std::string& name) { return named(name) != nullptr; }
    // Waits until the widget is there and laid out, so that a click reaches it.
    bool waitFor(const std::string& name, int ms = 15000) {
        // The mapped check matters because a widget can already be in the tree before it is on the
        // screen. The result is taken before the settling, so a timeout is still reported as
        // false.
        const bool found = runLoopUntil([&] { return showing(name) && named(name)->get_mapped(); }, ms);
        shown.settle(100);
        return found;
    }
    bool waitGone(const std::string& name, int ms = 15000) {
        return runLoopUntil([&] { return !showing(name); }, ms);
    }
    // Throws instead of returning null, so a missing or differently typed widget fails the test
    // with its name in the message rather than crashing it.
    template <class W>
    W& get(const std::string& name) {
        Gtk::Widget* w = named(name);
        if (!w) throw std::runtime_error("no widget named " + name);
        W* typed = dynamic_cast<W*>(w);
        if (!typed) throw std::runtime_error("widget " + name + " has another type");
        return *typed;
    }
    // Emits the button's clicked signal instead of sending a pointer event, so it does not prove
    // that a user could press the button. Tests that care about this check get_sensitive
    // themselves. The settling afterwards lets the flow react.
    void click(const std::string& name) {
        get<Gtk::Button>(name).clicked();
        shown.settle(50);
    }
    // Replaces the whole text rather than adding to it, and the entry's change signal fires as it
    // would for typing.
    void type(const std::string& name, const std::string& text) { get<Gtk::Entry>(name).set_text(text); }
    // Gives an empty string when no message is up, so tests wait for a non-empty one. A message
    // left showing would satisfy the next such wait at once; hide it first.
    std::string message() { return host.currentMessage().value_or(""); }

    // Returns without waiting for the flow to end. The test then has to run the main loop, through
    // waitFor and the like, for the flow to get past its dialogs.
    void startFlow(Task<void> flow) { start(std::move(flow), "AdminFlowsTest"); }

    kebro::test::ShownWindow shown;
    kebro::widgets::ModalHost host;
    Gtk::Label home{"home"};
    // Declared after the window, host and label and so destroyed before them; screen() hands each
    // flow a watch on it.
    Alive alive;
    // Empty until a flow asks to exit. Testing it as a condition asks whether that happened at
    // all, so a recorded status of 0 still counts as an exit.
    std::optional<int> exitStatus;
    std::optional<std::string> picked;
};

TEST_F(AdminFlowsTest, ToolsBackupRunsItsStagesAndShowsThePath) {
    AdminServices s = services();
    // Puts real pauses back. The stages are read by polling the label, and a stage that lasted no
    // time could pass between two polls unseen.
    s.pause = [](int ms) { return pauseFor(ms); };

    // Cancel, a tap outside and an empty password all end the flow silently.
    startFlow(backupVaultFromTools(screen(), s));
    ASSERT_TRUE(waitFor("backup-password-dialog"));
    click("backup-password-dialog-cancel");
    EXPECT_TRUE(waitGone("backup-password-dialog"));
    startFlow(backupVaultFromTools(screen(), s));
    ASSERT_TRUE(waitFor("backup-password-dialog"));
    kebro::test::clickAt(shown.window, 5, 5);
    EXPECT_TRUE(waitGone("backup-password-dialog"));
    startFlow(backupVaultFromTools(screen(), s));
    ASSERT_TRUE(waitFor("backup-password-dialog"));
    click("backup-password-dialog-accept");
    // That something does not appear cannot be waited for, so the loop is given a fixed time
    // before the checks that no dialog, folder or message came of the empty password.
    runLoopFor(200);
    EXPECT_FALSE(showing("backup-progress-dialog"));
    EXPECT_FALSE(exists(backupsDir()));
    EXPECT_FALSE(host.currentMessage());

    startFlow(backupVaultFromTools(screen(), s));
    ASSERT_TRUE(waitFor("backup-password-dialog"));
    type("backup-password-dialog-password", " pw ");
    click("backup-password-dialog-accept");
    std::vector<std::string> stages;
    ASSERT_TRUE(runLoopUntil(
        [&] {
            // The bar exists only while the progress dialog is up, hence the null check. A text is
            // recorded when it differs from the last one, so many polls of the same stage leave
            // one entry and the list shows the order of the stages.
            if (Gtk::Widget* bar = named("backup-progress-bar")) {
                const std::string text = dynamic_cast<kebro::widgets::LabeledProgressBar&>(*bar).labelText();
                if (stages.empty() || stages.back() != text) stages.push_back(text);
            }
            return showing("backup-done-dialog");
        },
        20000));
    EXPECT_EQ(stages, (std::vector<std::string>{"Initializing Atomic Vault Engine...",
                                                "Pausing TigerBeetle sidecar file locks...",
                                                "Compressing dual-database SQLite & Write-Ahead Logs...",
                                                "Vault Backup Complete!"}));
    EXPECT_FALSE(showing("backup-progress-dialog"));
    const auto files = listDir(backupsDir());
    // listDir includes dot files, so a count of one also shows that no working file was left
    // beside the backup, and that the three abandoned runs made none.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(get<Gtk::Label>("backup-done-dialog-path").get_text(), paths::join(backupsDir(), files[0]));
    click("backup-done-dialog-ok");
    EXPECT_TRUE(waitGone("backup-done-dialog"));

    // The password was taken as typed, blanks included.
    runSync(manager().restoreBackup(paths::join(backupsDir(), files[0]), " pw "), 30000 * kebro::test::kPatience);
}

TEST_F(AdminFlowsTest, BackupFailuresShowAsTheirScreenShowsThem) {
    // Closed before the file is unlinked, as an open connection would go on using the removed
    // file. Both flows below then meet the same error, and differ in how they show it: a prefixed
    // message in the host, or a dialog with the bare text.
    books->closeDatabase();
    ::unlink(booksPath().c_str());
    const std::string missing = "SQLite database file missing at " + booksPath();

    startFlow(backupVaultFromTools(screen(), services()));
    ASSERT_TRUE(waitFor("backup-password-dialog"));
    type("backup-password-dialog-password", "pw");
    click("backup-password-dialog-accept");
    ASSERT_TRUE(runLoopUntil([&] { return !message().empty(); }, 15000));
    EXPECT_EQ(message(), "Backup vault failed: " + missing);
    EXPECT_EQ(host.openCount(), 0u);
    host.hideCurrentMessage();

    startFlow(backupFromDashboard(screen(), services()));
    ASSERT_TRUE(waitFor("backup-password-dialog"));
    type("backup-password-dialog-password", "pw");
    click("backup-password-dialog-accept");
    ASSERT_TRUE(waitFor("backup-failed-dialog"));
    EXPECT_FALSE(showing("dashboard-backup-progress-dialog"));
    EXPECT_EQ(get<Gtk::Label>("backup-failed-text").get_text(), missing);
    click("backup-failed-close");
    EXPECT_TRUE(waitGone("backup-failed-dialog"));
}

TEST_F(AdminFlowsTest, DashboardBackupShowsTheDoneDialog) {
    startFlow(backupFromDashboard(screen(), services()));
    ASSERT_TRUE(waitFor("backup-password-dialog"));
    type("backup-password-dialog-password", "pw");
    click("backup-password-dialog-accept");
    ASSERT_TRUE(waitFor("backup-done-dialog"));
    const std::string path = get<Gtk::Label>("backup-done-dialog-path").get_text();
    EXPECT_TRUE(exists(path));
    // The suffix is eight characters long, so this compares exactly the end of the path.
    EXPECT_EQ(path.substr(path.size() - 8), ".zip.enc");
}

TEST_F(AdminFlowsTest, RestoreChecksTheChoiceThenEndsTheProgramFromItsDoneDialog) {
    addEntry("Backed up", 1);
    const std::string enc = runSync(manager().createBackup("pw"));
    addEntry("After", 2);

    // Neither file is ever created: the name alone gets them refused, before any dialog opens. The
    // second name shows that the suffix is compared with case.
    for (const std::string wrongName : {"backup.zip", "backup.ZIP.ENC"}) {
        picked = paths::join(scratch, wrongName);
        startFlow(restoreVaultFromTools(screen(), services()));
        ASSERT_TRUE(runLoopUntil([&] { return !message().empty(); }));
        EXPECT_EQ(message(), "Please select a valid .zip.enc encrypted backup file");
        EXPECT_EQ(host.openCount(), 0u);
        host.hideCurrentMessage();
    }
    // No path, as from a cancelled chooser: the flow ends without a dialog.
    picked.reset();
    startFlow(restoreVaultFromTools(screen(), services()));
    runLoopFor(100);
    EXPECT_EQ(host.openCount(), 0u);

    picked = enc;
    startFlow(restoreVaultFromTools(screen(), services()));
    ASSERT_TRUE(waitFor("restore-password-dialog"));
    type("restore-password-dialog-password", "wrong");
    click("restore-password-dialog-accept");
    ASSERT_TRUE(runLoopUntil([&] { return !message().empty(); }, 15000));
    EXPECT_EQ(message(), "Restore failed: the password is wrong, or the file is not a Kebro backup");
    // Entries are sorted as text, so "After" comes first although it was added last. Its presence
    // shows that the failed restore left the books as they were.
    EXPECT_EQ(entriesOf(*books), (std::vector<std::string>{"After:2", "Backed up:1"}));
    host.hideCurrentMessage();

    startFlow(restoreVaultFromTools(screen(), services()));
    ASSERT_TRUE(waitFor("restore-password-dialog"));
    type("restore-password-dialog-password", "pw");
    click("restore-password-dialog-accept");
    ASSERT_TRUE(waitFor("restore-done-dialog"));
    EXPECT_FALSE(showing("restore-progress-dialog"));
    // Read through a new connection to the file. The entry added after the backup is gone, so the
    // books really were replaced.
    EXPECT_EQ(entriesOnDisk(), std::vector<std::string>{"Backed up:1"});
    // Neither a tap outside nor Escape closes it; only "Exit App", which ends the program.
    kebro::test::clickAt(shown.window, 5, 5);
    EXPECT_TRUE(showing("restore-done-dialog"));
    EXPECT_FALSE(exitStatus);
    click("restore-exit");
    // An empty optional is unequal to 0, so this also proves that the exit was asked for.
    EXPECT_EQ(exitStatus, 0);
}

TEST_F(AdminFlowsTest, BooksOfAnotherMasterPasswordAreRestoredOnlyWithThatPassword) {
    addEntry("Backed up", 1);
    picked = runSync(manager().createBackup("pw"));
    addEntry("After", 2);
    // The master password has changed since the backup was made.
    BackupConfig changed = backupConfig();
    // Changes just what the program believes the master password to be. The books and the backup
    // are still encrypted under the fixture's own, so the password on record cannot open the
    // restored books and the flow has to ask.
    changed.masterPassword = [] { return std::optional<std::string>("a newer master"); };
    AdminServices s = services();
    s.backup = BackupManager(*sidecar, changed);

    // A wrong master password for the backup's books, then the right one.
    for (const std::string& typed : {std::string("not it"), kMasterPassword}) {
        // Each round starts the flow anew from the file choice, because the wrong password in the
        // first round ends it with a message.
        startFlow(restoreVaultFromTools(screen(), s));
        ASSERT_TRUE(waitFor("restore-password-dialog"));
        // The field for the books' password is absent at first. It appears after the backup itself
        // has been opened and its books have turned out to need another password; the first
        // password stays filled in beside it.
        EXPECT_FALSE(showing("restore-password-dialog-books-password"));
        type("restore-password-dialog-password", "pw");
        click("restore-password-dialog-accept");
        ASSERT_TRUE(waitFor("restore-password-dialog-books-password"));
        EXPECT_EQ(get<Gtk::Entry>("restore-password-dialog-password").get_text(), "pw");
        EXPECT_EQ(entriesOf(*books), (std::vector<std::string>{"After:2", "Backed up:1"})) << "nothing changed yet";
        type("restore-password-dialog-books-password", typed);
        click("restore-password-dialog-accept");
        if (typed != kMasterPassword) {
            ASSERT_TRUE(runLoopUntil([&] { return !message().empty(); }, 15000));
            EXPECT_EQ(message(), "Restore failed: the books in this backup do not open with that master password");
            EXPECT_EQ(entriesOf(*books), (std::vector<std::string>{"After:2", "Backed up:1"}));
            host.hideCurrentMessage();
        }
    }
    ASSERT_TRUE(waitFor("restore-done-dialog"));
    // The replaced books are kept under another name. The note has to name that file and speak of
    // the master password it was made under; matching fragments leaves the rest of the wording
    // free.
    EXPECT_NE(get<Gtk::Label>("restore-done-kept").get_text().find("sorvane_kebro.sqlite.before-restore"),
              std::string::npos);
    EXPECT_NE(get<Gtk::Label>("restore-done-kept").get_text().find("master password they were made under"),
              std::string::npos);
    EXPECT_EQ(entriesOnDisk(), std::vector<std::string>{"Backed up:1"});
}

TEST_F(AdminFlowsTest, MasterResetAsksTwiceThenDeletesAndEndsTheProgram) {
    addEntry("Rent", 100);
    // Cancel in the disclaimer, and a tap outside it, end the flow with nothing done.
    startFlow(runMasterReset(screen(), services()));
    ASSERT_TRUE(waitFor("reset-disclaimer-dialog"));
    // These references are good only while this dialog is open; the later runs of the flow build
    // new widgets and look them up again.
    auto& proceed = get<Gtk::Button>("reset-disclaimer-proceed");
    auto& accept = get<Gtk::CheckButton>("reset-disclaimer-accept");
    EXPECT_FALSE(proceed.get_sensitive());
    accept.set_active(true);
    EXPECT_TRUE(proceed.get_sensitive());
    // Unticking must disable the button again: its state follows the box and is not merely
    // switched on once.
    accept.set_active(false);
    EXPECT_FALSE(proceed.get_sensitive());
    click("reset-disclaimer-cancel");
    EXPECT_TRUE(waitGone("reset-disclaimer-dialog"));
    runLoopFor(100);
    EXPECT_FALSE(showing("reset-login-dialog"));

    startFlow(runMasterReset(screen(), services()));
    ASSERT_TRUE(waitFor("reset-disclaimer-dialog"));
    kebro::test::clickAt(shown.window, 5, 5);
    EXPECT_TRUE(waitGone("reset-disclaimer-dialog"));
    runLoopFor(100);
    EXPECT_FALSE(showing("reset-login-dialog"));

    // The login: a wrong attempt keeps the dialog open with the error; Enter submits.
    startFlow(runMasterReset(screen(), services()));
    ASSERT_TRUE(waitFor("reset-disclaimer-dialog"));
    get<Gtk::CheckButton>("reset-disclaimer-accept").set_active(true);
    click("reset-disclaimer-proceed");
    ASSERT_TRUE(waitFor("reset-login-dialog"));
    // The error label is in the dialog from the start but hidden, so the test asks for its
    // visibility and not for its presence.
    EXPECT_FALSE(get<Gtk::Label>("reset-login-error").get_visible());
    type("reset-login-user", "zorph");
    type("reset-login-password", "wrong");
    click("reset-login-submit");
    EXPECT_TRUE(showing("reset-login-dialog"));
    EXPECT_TRUE(get<Gtk::Label>("reset-login-error").get_visible());
    EXPECT_EQ(get<Gtk::Label>("reset-login-error").get_text(), "Invalid admin security credentials!");
    EXPECT_EQ(get<Gtk::Entry>("reset-login-user").get_text(), "zorph");
    EXPECT_TRUE(exists(booksPath()));

    // Typed with a leading blank and in capitals: the user name is accepted trimmed and without
    // regard to case.
    type("reset-login-user", " ZORPH");
    type("reset-login-password", "blimsova");
    // Activating an entry emits the same signal as pressing Enter in it, so this submits without
    // the button.
    gtk_widget_activate(GTK_WIDGET(get<Gtk::Entry>("reset-login-password").gobj()));
    ASSERT_TRUE(waitFor("reset-complete-dialog", 20000));
    EXPECT_FALSE(showing("reset-progress-dialog"));
    const std::string backup = get<Gtk::Label>("reset-complete-path").get_text();
    EXPECT_TRUE(exists(backup));
    EXPECT_FALSE(exists(booksPath()));
    EXPECT_FALSE(exists(paths::join(support, "data")));
    EXPECT_FALSE(exitStatus) << "the program ends only once the dialog is closed";
    click("reset-complete-close");
    // The exit follows the closing of the dialog once the flow resumes, so it is waited for rather
    // than checked straight after the click.
    ASSERT_TRUE(runLoopUntil([&] { return exitStatus.has_value(); }));
    EXPECT_EQ(exitStatus, 0);

    // The safety backup is encrypted with the reset passphrase.
    books.reset();
    // The fixture's books object has been dropped, so the manager gets a null books pointer here
    // and the restored file is read through a fresh connection below.
    runSync(manager().restoreBackup(backup, "zorph"));
    EXPECT_EQ(entriesOnDisk(), std::vector<std::string>{"Rent:100"});
}

TEST_F(AdminFlowsTest, MasterResetFailureIsAMessageAndDeletesNothing) {
    books->closeDatabase();
    ::unlink(booksPath().c_str());
    // Starting the sidecar provides the ledger file whose survival is checked at the end. The
    // missing books make the safety backup fail, and since that comes before any deletion, the
    // ledger must still be there.
    runSync(sidecar->startSidecar());
    startFlow(runMasterReset(screen(), services()));
    ASSERT_TRUE(waitFor("reset-disclaimer-dialog"));
    get<Gtk::CheckButton>("reset-disclaimer-accept").set_active(true);
    click("reset-disclaimer-proceed");
    ASSERT_TRUE(waitFor("reset-login-dialog"));
    type("reset-login-user", "zorph");
    type("reset-login-password", "zorph");
    click("reset-login-submit");
    ASSERT_TRUE(runLoopUntil([&] { return !message().empty(); }, 15000));
    EXPECT_EQ(message(), "Master reset error: SQLite database file missing at " + booksPath());
    EXPECT_EQ(host.openCount(), 0u);
    EXPECT_TRUE(exists(ledgerPath()));
    EXPECT_FALSE(exitStatus);
}

TEST_F(AdminFlowsTest, PurgeNeedsTheTypedWordAndReportsInGreen) {
    addEntry("Rent", 100);
    startFlow(confirmLedgerPurge(screen(), services()));
    ASSERT_TRUE(waitFor("purge-confirm-dialog"));
    auto& purge = get<Gtk::Button>("purge-confirm");
    EXPECT_FALSE(purge.get_sensitive());
    // Each text replaces the one before in the same entry. Blanks around the word and its case are
    // ignored, but the word must be whole: "  Purge" passes, while "PURGE!" and "PURG" do not. The
    // empty text comes right after an accepted one and so shows the button being disabled again.
    for (const auto& [text, enabled] : std::vector<std::pair<std::string, bool>>{
             {"purge ", true}, {"PURGE!", false}, {"PURG", false}, {"  Purge", true}, {"", false}}) {
        type("purge-confirm-text", text);
        EXPECT_EQ(purge.get_sensitive(), enabled) << text;
    }
    click("purge-cancel");
    EXPECT_TRUE(waitGone("purge-confirm-dialog"));
    runLoopFor(100);
    EXPECT_EQ(entriesOf(*books).size(), 1u);
    EXPECT_FALSE(host.currentMessage());

    startFlow(confirmLedgerPurge(screen(), services()));
    ASSERT_TRUE(waitFor("purge-confirm-dialog"));
    type("purge-confirm-text", "PURGE");
    click("purge-confirm");
    ASSERT_TRUE(runLoopUntil([&] { return !message().empty(); }, 15000));
    EXPECT_EQ(message(), "Ledger transactions successfully purged. Categories and Accounts preserved!");
    EXPECT_TRUE(entriesOf(*books).empty());

    // Locked books: the red message, nothing deleted.
    host.hideCurrentMessage();
    AdminServices locked = services();
    // The explicit return type is needed: a body that only throws would otherwise be deduced to
    // return void and would not fit the field. The flow is started past its confirmation dialog,
    // and the text of the exception must end up in the message.
    locked.books = []() -> store::BooksDatabase& { throw Error("Database password not provided"); };
    startFlow(runLedgerPurge(screen(), locked));
    ASSERT_TRUE(runLoopUntil([&] { return !message().empty(); }, 15000));
    EXPECT_EQ(message(), "Error purging ledger: Database password not provided");
}

}  // namespace
}  // namespace kebro::admin::test
