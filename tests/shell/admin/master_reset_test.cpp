/*
 * Checks the parts of a master reset: loading the settings file and verifying the login against
 * it, recognising the confirmation word, and the reset itself. The first two are tested as plain
 * functions, the reset through a fixture with open books and a sidecar. performMasterReset()
 * reports its progress through a StageProgress and returns the path of the safety backup it makes
 * before deleting. The failing cases check that an error in that early phase leaves the books, the
 * data folder and the server as they were.
 */
#include "shell/admin/master_reset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/async/process.h"
#include "platform/error.h"
#include "platform/log.h"
#include "shell/admin/admin_fixture.h"
#include "store/books_lock_holder.h"
#include "shell/admin/ledger_purge_dialog.h"
#include "shell/admin/reset_settings.h"

namespace kebro::admin::test {
namespace {

using kebro::test::readFile;
using kebro::test::writeFile;

TEST(ResetSettingsTest, TheFileIsWrittenWithTheDefaultsForTheUserOnly) {
    const std::string dir = kebro::test::makeTempDir("settings");
    const std::string path = paths::join(dir, "master_reset_settings.json");
    // The directory is new and empty, so this one call both returns the defaults and creates the
    // file that the next checks read.
    const ResetSettings s = loadResetSettings(dir);
    EXPECT_EQ(s.resetAdminUserName, "zorph");
    EXPECT_EQ(s.resetAdminPassphrase, "zorph");
    EXPECT_EQ(s.resetAlternativePassphrase, "BLIMSOVA");
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_NE(readFile(path).find("\"resetAlternativePassphrase\": \"BLIMSOVA\""), std::string::npos);

    // The user's own values; a key left out keeps its default; a readable-by-all file is tightened.
    writeFile(path, R"({"resetAdminUserName": "Chief", "resetAdminPassphrase": "long passphrase"})");
    ::chmod(path.c_str(), 0644);
    // A load also repairs the mode: the file goes in as 0644 and must be 0600 afterwards, with its
    // content still honoured.
    const ResetSettings own = loadResetSettings(dir);
    EXPECT_EQ(own.resetAdminUserName, "Chief");
    EXPECT_EQ(own.resetAdminPassphrase, "long passphrase");
    EXPECT_EQ(own.resetAlternativePassphrase, "BLIMSOVA");
    EXPECT_EQ(modeOf(path), 0600);

    // A damaged file never falls back to the defaults.
    for (const char* bad : {"not json", "[1, 2]", R"({"resetAdminPassphrase": 5})"}) {
        // Three kinds of damage: text that is not JSON, JSON that is not an object, and a number
        // where a string belongs. Each must throw, since falling back would let the default login
        // work again.
        writeFile(path, bad);
        EXPECT_THROW(loadResetSettings(dir), Error) << bad;
    }
}

TEST(ResetSettingsTest, LoginTrimsAndIgnoresLetterCase) {
    const ResetSettings s;
    struct Case {
        const char* user;
        const char* password;
        bool accepted;
    };
    // Either passphrase is accepted with the right user name. Trimming touches just the ends, so a
    // space inside the name fails, and so do both passphrases joined by a space. Two empty fields
    // do not match either.
    const std::vector<Case> cases = {
        {" ZORPH", "blimsova", true},   {"zorph", "  ZoRpH\t", true}, {"Zorph", "BLIMSOVA", true},
        {"", "", false},                {"admin", "zorph", false},   {"zorph", "wrong", false},
        {"zorph", "zorph blimsova", false}, {"zo rph", "zorph", false},
    };
    for (const Case& c : cases) EXPECT_EQ(verifyResetAuthorization(s, c.user, c.password), c.accepted) << c.user << "/" << c.password;
}

TEST(PurgeConfirmationTest, OnlyTheWordPurgeInAnyCaseConfirms) {
    for (const char* yes : {"PURGE", "purge", "Purge", "  PURGE  ", "\tpurge\n"}) EXPECT_TRUE(isPurgeConfirmation(yes)) << yes;
    // The trimmed text must equal the word as a whole: a prefix, an added sign, an inner space and
    // the word given twice are all refused.
    for (const char* no : {"", "PURG", "PURGE!", "P URGE", "purge purge"}) EXPECT_FALSE(isPurgeConfirmation(no)) << no;
}

// Offers the reset the same kind of services as the purge tests, except that pauses take no time.
class MasterResetTest : public AdminFixture {
protected:
    AdminServices services() {
        AdminServices s{manager()};
        s.sidecar = sidecar.get();
        s.supportDirectory = [dir = support] { return dir; };
        s.books = [this]() -> store::BooksDatabase& { return *books; };
        s.exitProgram = [](int) {};
        // Ignores the requested length, so the waits between the stages do not slow the tests.
        s.pause = [](int) { return pauseFor(0); };
        return s;
    }
    // The reset's failure text, or "" when it went through.
    std::string resetFailure(StageProgress& stage) {
        try {
            // Runs the reset to its end with a fixed passphrase. Just Error is turned into text;
            // an exception of another type passes through and fails the test.
            runSync(performMasterReset(&stage, services(), "zorph"));
        } catch (const Error& e) {
            return e.message();
        }
        return "";
    }
};

TEST_F(MasterResetTest, DeletesTheBooksWithTheirLogAndTheDataFolderAndNothingElse) {
    addEntry("Rent", 100);
    runSync(sidecar->startSidecar());
    // SQLite keeps these two files beside a database in write-ahead mode while it is open. They
    // must exist now, or their absence after the reset would show nothing.
    ASSERT_TRUE(exists(booksPath() + "-wal"));
    ASSERT_TRUE(exists(booksPath() + "-shm"));
    const std::string outside = paths::join(scratch, "outside.txt");
    writeFile(outside, "not ours");
    // The link is put into the data folder before the nested directory is made, so the folder must
    // already exist at this point; the assertion stops the test if it does not.
    ASSERT_EQ(::symlink(outside.c_str(), paths::join(support, "data/link").c_str()), 0);
    paths::ensureDirectory(paths::join(support, "data/nested"));
    writeFile(paths::join(support, "data/nested/file"), "x");
    writeFile(paths::join(support, "saved_check_payees.json"), "[]");

    StageProgress stage;
    std::vector<std::string> stages;
    // Connected before the reset starts, so the list holds the text at every change, in order.
    stage.signalChanged().connect([&] { stages.push_back(stage.text()); });
    LogCapture log;
    const std::string backup = runSync(performMasterReset(&stage, services(), "zorph"));

    // Compares the whole sequence, so a missing, repeated or swapped stage fails. The archive is
    // reported finished before the purge of the files begins.
    EXPECT_EQ(stages, (std::vector<std::string>{"Creating Automatic Safety Pre-Backup Vault...",
                                                "Archiving current SQLite & TigerBeetle databases...",
                                                "Pre-backup vault archived safely!", "Purging all local database files...",
                                                "Master Reset & Purge Complete!"}));
    EXPECT_EQ(stage.value(), 1.0);
    EXPECT_TRUE(log.contains("[MasterReset] Deleted physical database files."));
    for (const char* gone : {"sorvane_kebro.sqlite", "sorvane_kebro.sqlite-wal", "sorvane_kebro.sqlite-shm", "data"})
        EXPECT_FALSE(exists(paths::join(support, gone))) << gone;
    // The backups folder has to survive because the safety backup was just written there.
    for (const char* kept : {"backups", "bin/tigerbeetle", "saved_check_payees.json"})
        EXPECT_TRUE(exists(paths::join(support, kept))) << kept;
    EXPECT_EQ(readFile(outside), "not ours") << "a link in the data folder is removed, not followed";
    EXPECT_FALSE(sidecar->hasProcess()) << "the engine is not started again";

    // The safety backup restores the books as they were, with the reset passphrase.
    EXPECT_TRUE(exists(backup));
    // Lets go of the fixture's books object before the restore puts a database file back at the
    // same path.
    books.reset();
    runSync(manager().restoreBackup(backup, "zorph"));
    // The one entry made at the start of the test, with its amount of 100, has to come back from
    // the backup.
    EXPECT_EQ(entriesOnDisk(), std::vector<std::string>{"Rent:100"});
}

TEST_F(MasterResetTest, WithoutBooksNothingIsDeleted) {
    // Closed first, so that the file is removed without a connection of the test still using it.
    books->closeDatabase();
    ::unlink(booksPath().c_str());
    runSync(sidecar->startSidecar());
    StageProgress stage;
    EXPECT_EQ(resetFailure(stage), "SQLite database file missing at " + booksPath());
    EXPECT_TRUE(exists(ledgerPath()));
    EXPECT_TRUE(sidecar->hasProcess());
    // The stage still shows the archiving step, which places the failure inside the backup and
    // before any deletion.
    EXPECT_EQ(stage.text(), "Archiving current SQLite & TigerBeetle databases...");
}

TEST_F(MasterResetTest, NothingIsDeletedWhileAnotherProgramHasTheBooksOpen) {
    kebro::test::OtherBooksHolder other(booksPath());
    ASSERT_TRUE(other.held());
    StageProgress stage;
    EXPECT_EQ(resetFailure(stage), store::kBooksInUseElsewhere);
    EXPECT_TRUE(exists(booksPath()));
    // The refusal must also leave our own connection usable, so the program can go on with its
    // books.
    EXPECT_TRUE(books->isOpen());
    EXPECT_TRUE(listDir(backupsDir()).empty()) << "not even the safety backup was begun";
}

}  // namespace
}  // namespace kebro::admin::test
