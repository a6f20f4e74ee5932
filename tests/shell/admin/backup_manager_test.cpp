/*
 * Backs up and restores real books, ledger data and encrypted archives, then judges the outcome by
 * the files on disk, the log and the state of the engine. Tasks run to their end through runSync,
 * and an error comes back as its message, with an empty string for success. One group of tests
 * restores archives the manager made itself; the other builds zips by hand, encrypts them and
 * checks that a refused one leaves the present books readable. One test starts this same binary
 * again as a child that is killed in the middle of a swap.
 */
#include "shell/admin/backup_manager.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/async/process.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "shell/admin/admin_fixture.h"
#include "shell/admin/leftovers.h"
#include "shell/admin/openssl_enc.h"
#include "shell/admin/scratch_file.h"
#include "store/books_lock.h"
#include "store/books_lock_holder.h"
#include "support/zip_fixture.h"

namespace kebro::admin::test {
namespace {

using kebro::test::readFile;
using kebro::test::makeZip;
using kebro::test::writeFile;
using kebro::test::ZipItem;

// Encrypts a file as a backup is encrypted, with the real openssl.
void encryptWithOpenssl(const std::string& in, const std::string& out, const std::string& password) {
    std::vector<std::string> argv{"openssl", "enc", "-aes-256-cbc", "-pbkdf2", "-salt", "-in", in, "-out", out,
                                  "-pass", "stdin"};
    // With -pass stdin openssl takes the first line of its input as the password, so the newline
    // ends the password and is no part of it. The ASSERT returns from this helper alone: after a
    // failure the calling test goes on with whatever stands at the output path.
    ProcessResult r = runSync(runProcess(argv, password + "\n"));
    ASSERT_EQ(r.exitStatus, 0) << r.stderrText;
}

// Runs the task to its end and turns a thrown Error into its message. An empty string therefore
// means the task succeeded, and a test that expects a failure has to compare the text or check
// that it isn't empty. Exceptions that are not an Error pass through to the test.
std::string failureOf(Task<void> task) {
    try {
        runSync(std::move(task));
    } catch (const Error& e) {
        return e.message();
    }
    return "";
}
// createBackup yields a path, so its task doesn't fit failureOf. The manager is taken by value and
// lives in this frame until runSync returns, so callers may pass a temporary.
std::string failureOfBackup(BackupManager m, const std::string& password) {
    try {
        runSync(m.createBackup(password));
    } catch (const Error& e) {
        return e.message();
    }
    return "";
}


class BackupManagerTest : public AdminFixture {
protected:
    // The support folder's and the backups folder's files that a finished operation may leave.
    void expectNoScratchLeft() {
        // The test is for .zip anywhere in the name, not just at its end, so a plain archive, an
        // encrypted one and a temporary such as x.zip.Qw3rTy all count as left behind in the
        // support folder.
        for (const auto& n : listDir(support)) EXPECT_EQ(n.find(".zip"), std::string::npos) << n;
        for (const auto& n : listDir(support)) EXPECT_NE(n.front(), '.') << n;
        for (const auto& n : listDir(backupsDir())) {
            EXPECT_NE(n.front(), '.') << n;
            // The suffix .zip.enc has 8 characters. The length is tested first because size() - 8
            // would wrap round for a shorter name and substr would throw; a name that is nothing
            // but the suffix fails too.
            EXPECT_TRUE(n.size() > 8 && n.substr(n.size() - 8) == ".zip.enc") << n;
        }
    }
};

// One full circle: two entries are backed up, the books and the ledger data file are then changed,
// and the restore must bring both back to the moment of the backup. The sidecar runs throughout,
// so its pause and restart around the copying are covered as well.
TEST_F(BackupManagerTest, RoundTripRestoresExactlyTheBackedUpBooksAndLedgerData) {
    runSync(sidecar->startSidecar());
    ASSERT_TRUE(sidecar->hasProcess());
    addEntry("Rent", 120000);
    addEntry("Coffee", 450);
    // The entries sit in the write-ahead log only: the backup must fold them in.
    ASSERT_GT(sizeOf(booksPath() + "-wal"), 0);
    // Read before the backup and kept in memory, since the file itself is overwritten further down
    // and the restored one is compared with these bytes.
    const std::string ledgerAtBackup = readFile(ledgerPath());

    LogCapture log;
    std::vector<BackupProgress> progress;
    const std::string enc =
        runSync(manager().createBackup("vault pw", [&](const BackupProgress& p) { progress.push_back(p); }));
    // The bytes of the archive and of its encryption, counted up to the whole.
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(progress.back().total, std::uint64_t(sizeOf(booksPath())));
    EXPECT_EQ(progress.back().done, progress.back().total);
    // The count may stand still between two reports but may not fall. Each report is held against
    // its own total, so this loop doesn't require the total to be the same from the first report
    // to the last.
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].done, progress[i - 1].done);
        EXPECT_LE(progress[i].done, progress[i].total);
    }
    // The stamp in the name comes from the fixed time 1700000000 and not from the clock of the
    // machine, which lets the whole path be written out here.
    EXPECT_EQ(enc, backupsDir() + "/sorvane_kebro_backup_" + format::formatFileStamp(1700000000) + ".zip.enc");
    EXPECT_TRUE(exists(enc));
    EXPECT_EQ(modeOf(backupsDir()), 0700);
    EXPECT_EQ(modeOf(enc), 0600);
    EXPECT_TRUE(sidecar->hasProcess()) << "the engine runs again after the backup";
    expectNoScratchLeft();
    for (const char* line : {"[BackupManager] Initiating atomic dual-database backup...",
                             "[BackupManager] Pausing TigerBeetle sidecar write lock...",
                             "[BackupManager] Encrypting backup with OpenSSL...",
                             "[BackupManager] Resuming TigerBeetle sidecar engine..."})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_TRUE(log.contains("[BackupManager] Encrypted backup created successfully at: " + enc));
    EXPECT_TRUE(log.containsSubstring("[BackupManager] Atomic zip created successfully at: " + support + "/"));

    // Life goes on: another entry and a changed ledger file, then the restore.
    addEntry("Groceries", 8012);
    // Both halves now differ from the backup: a third entry in the books and other bytes in the
    // ledger file. A restore that replaced just one of them would fail one of the comparisons
    // below.
    writeFile(ledgerPath(), "changed ledger");
    runSync(manager().restoreBackup(enc, "vault pw"));

    EXPECT_FALSE(books->isOpen()) << "the program's connection lets go of the replaced file";
    EXPECT_FALSE(exists(booksPath() + "-wal"));
    EXPECT_FALSE(exists(booksPath() + "-shm"));
    // Groceries is gone because it was added after the backup. The list is in order of name, not
    // of insertion: Rent was entered before Coffee.
    EXPECT_EQ(entriesOnDisk(), (std::vector<std::string>{"Coffee:450", "Rent:120000"}));
    EXPECT_EQ(readFile(ledgerPath()), ledgerAtBackup);
    EXPECT_TRUE(sidecar->isRunning());
    expectNoScratchLeft();
    EXPECT_TRUE(log.contains("[BackupManager] Restored SQLite database."));
    EXPECT_TRUE(log.contains("[BackupManager] Restored TigerBeetle ledger data file."));
    EXPECT_TRUE(log.contains("[BackupManager] Database restore complete and sidecar engine re-started."));
}

TEST_F(BackupManagerTest, AnAdoptedServerIsStoppedWhileItsDataFileIsCopiedAndRunsAgainAfter) {
    // Our server from an earlier run, adopted on the probe address; it would write the data file
    // while the copy is made.
    paths::ensureDirectory(paths::join(support, "data"));
    writeFile(ledgerPath(), "ledger data");
    // Starts a server outside the sidecar object, on the same executable and data file and on the
    // port that startSidecar probes. It has to be up before startSidecar runs, or that call would
    // spawn a server of its own and nothing would be adopted.
    auto earlier = kebro::test::serveAsEarlierRun(sidecar->executablePath(), ledgerPath(), sidecarConfig.probePort);
    runSync(sidecar->startSidecar());
    ASSERT_EQ(sidecar->adoptedProcessId(), earlier->pid());

    LogCapture log;
    const std::string enc = runSync(manager().createBackup("vault pw"));
    EXPECT_TRUE(exists(enc));
    // The exit of the earlier server is noticed through the event loop, so the loop is run until
    // the notice arrives. A negative exit code is a signal number: -15 is SIGTERM, a request to
    // end and not a kill.
    EXPECT_TRUE(kebro::test::runLoopUntil([&] { return earlier->hasExited(); }));
    EXPECT_EQ(earlier->exitCode(), -15);
    // The server had ended before the archive was written, and the new one started after it.
    const auto at = [&log](const std::string& part) {
        const auto& lines = log.lines();
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(part) != std::string::npos; }) -
               lines.begin();
    };
    const auto stopped = at("[SidecarManager] Sidecar engine stopped.");
    const auto zipped = at("[BackupManager] Atomic zip created successfully");
    const auto spawned = at("[SidecarManager] Spawning TigerBeetle sidecar process...");
    // Rules out a missing archive line before the order is judged. If the stop line were missing,
    // its index would be the line count and the next check would fail by itself. A missing spawn
    // line would pass the check that it comes after the archive, so it gets a bound of its own.
    ASSERT_LT(zipped, std::ssize(log.lines()));
    EXPECT_LT(stopped, zipped);
    EXPECT_LT(zipped, spawned);
    EXPECT_LT(spawned, std::ssize(log.lines()));
    EXPECT_TRUE(sidecar->hasProcess()) << "a server of our own runs on the same data file afterwards";
}

// A password that doesn't fit must be found out before the books are closed or the engine is
// stopped. The entry and the ledger text written after the backup, the open connection and the
// unchanged process id would each betray a restore that had gone further.
TEST_F(BackupManagerTest, WrongOrUntrimmedPasswordChangesNothing) {
    addEntry("Rent", 120000);
    const std::string enc = runSync(manager().createBackup("vault pw"));
    addEntry("Later", 1);
    runSync(sidecar->startSidecar());
    writeFile(ledgerPath(), "ledger now");
    const int pid = sidecar->processId();

    // The two spaced variants differ from the right password by one blank at the end or the start.
    // They must fail like a plainly wrong one, which shows that the password isn't trimmed on its
    // way to openssl.
    for (const std::string wrong : {"wrong", "vault pw ", " vault pw"}) {
        LogCapture log;
        const std::string failure = failureOf(manager().restoreBackup(enc, wrong));
        EXPECT_EQ(failure, "the password is wrong, or the file is not a Kebro backup");
        // About once in 256 a wrong password gets past openssl's padding check; the archive check says it then.
        EXPECT_TRUE(log.containsSubstring("[BackupManager] openssl: bad decrypt") ||
                    log.containsSubstring("[BackupManager] openssl: the decrypted text is not a backup archive"))
            << "the details go to the log";
    }
    // What a wrong password that passes the padding check yields: noise, decrypted without complaint.
    const std::string noise = paths::join(scratch, "noise.bin");
    // 4096 equal bytes without a zip signature at their start. Encrypted below with the right
    // password, they pass openssl's padding check for certain, so the archive check is reached in
    // each run and not just by chance.
    writeFile(noise, std::string(4096, '\x5a'));
    const std::string noiseEnc = noise + ".enc";
    // With false the helper encrypts: it turns the noise file into the input that the restore then
    // decrypts.
    ASSERT_TRUE(runSync(runOpensslEnc(backupConfig().opensslProgram, false, noise, noiseEnc, "vault pw")).ok);
    {
        LogCapture log;
        EXPECT_EQ(failureOf(manager().restoreBackup(noiseEnc, "vault pw")),
                  "the password is wrong, or the file is not a Kebro backup");
        EXPECT_TRUE(log.containsSubstring("[BackupManager] openssl: the decrypted text is not a backup archive"));
    }
    EXPECT_TRUE(books->isOpen());
    EXPECT_EQ(entriesOf(*books), (std::vector<std::string>{"Later:1", "Rent:120000"}));
    EXPECT_EQ(readFile(ledgerPath()), "ledger now");
    EXPECT_EQ(sidecar->processId(), pid) << "the engine is left alone";
    expectNoScratchLeft();
}

// The check for the books file comes first of all: the engine keeps its process id, so it wasn't
// stopped and restarted, and the backups folder hasn't even been created.
TEST_F(BackupManagerTest, BackupOfAMissingBooksFileFailsBeforeAnythingHappens) {
    // The connection is closed before the file is unlinked, so that it neither holds the deleted
    // file open nor writes to it afterwards.
    books->closeDatabase();
    ::unlink(booksPath().c_str());
    runSync(sidecar->startSidecar());
    const int pid = sidecar->processId();
    EXPECT_EQ(failureOfBackup(manager(), "pw"), "SQLite database file missing at " + booksPath());
    EXPECT_EQ(sidecar->processId(), pid);
    EXPECT_FALSE(exists(backupsDir()));
}

TEST_F(BackupManagerTest, FailingEncryptionLeavesNoArchiveAndRestartsTheEngine) {
    // A stand-in openssl that reads the archive and fails, as a full disk would make it.
    const std::string shim = paths::join(scratch, "openssl");
    // The script writes two lines to its error output and exits with 3. The expected message
    // carries the first line alone; the second, an internal error code of openssl, doesn't reach
    // the user.
    writeScript(shim, "echo 'enc: write error' >&2\necho '40A7E3DE:error:1C800064:Provider routines' >&2\nexit 3\n");
    runSync(sidecar->startSidecar());
    BackupConfig c = backupConfig();
    c.opensslProgram = shim;
    const std::string failure = failureOfBackup(BackupManager(*sidecar, c), "pw");
    EXPECT_EQ(failure, "OpenSSL encryption failed: enc: write error");
    EXPECT_TRUE(sidecar->hasProcess());
    expectNoScratchLeft();
    EXPECT_TRUE(listDir(backupsDir()).empty());

    // Here openssl can't be started at all, which is another path than a program that starts and
    // fails. Just the presence of a message is checked, not its wording.
    c.opensslProgram = paths::join(scratch, "no-such-openssl");
    EXPECT_FALSE(failureOfBackup(BackupManager(*sidecar, c), "pw").empty());
    expectNoScratchLeft();
}

TEST_F(BackupManagerTest, PasswordReachesOpensslOnlyThroughItsStandardInput) {
    const std::string argsLog = paths::join(scratch, "args.log");
    const std::string shim = paths::join(scratch, "openssl");
    // The script logs each argument on a line of its own and a line with -- after each call, then
    // hands over to the real openssl. Because of exec the password still waits unread on standard
    // input, so the backup and the restore work as usual.
    writeScript(shim, "for a in \"$@\"; do echo \"$a\"; done >> '" + argsLog + "'\necho -- >> '" + argsLog +
                          "'\nexec openssl \"$@\"\n");
    BackupConfig c = backupConfig();
    c.opensslProgram = shim;
    // The blanks and quotes would be split or eaten if the password ever went through a shell
    // command line. The round trip below succeeds only when it arrives unchanged.
    const std::string password = "s3cret 'quoted' pw";
    const std::string enc = runSync(BackupManager(*sidecar, c).createBackup(password));
    // Restoring through the same script puts the arguments of the decrypting call into the log
    // too, so both directions are searched for the password.
    runSync(BackupManager(*sidecar, c).restoreBackup(enc, password));

    const std::string args = readFile(argsLog);
    EXPECT_EQ(args.find("s3cret"), std::string::npos) << args;
    EXPECT_NE(args.find("-pass\nstdin\n"), std::string::npos) << args;
    // The arguments are matched one to a line, as the script wrote them. Encryption asks for
    // -salt, while decryption starts with -d and reads the salt from the file's header; the cipher
    // and -pbkdf2 must be the same in both or the key would differ.
    EXPECT_NE(args.find("-aes-256-cbc\n-pbkdf2\n-salt\n"), std::string::npos) << args;
    EXPECT_NE(args.find("-d\n-aes-256-cbc\n-pbkdf2\n"), std::string::npos) << args;
    // A password openssl could only take a part of is refused rather than weakened.
    EXPECT_FALSE(failureOfBackup(manager(), "two\nlines").empty());
}

// The books and the ledger data file belong together. A backup made without a ledger file must not
// leave today's one beside the restored books, so that file is set aside and the server formats a
// fresh one.
TEST_F(BackupManagerTest, ABackupWithoutLedgerDataRestoresItsBooksWithANewLedgerDataFile) {
    ASSERT_FALSE(exists(ledgerPath()));
    addEntry("Rent", 5);
    const std::string enc = runSync(manager().createBackup("pw"));

    const std::string zipPath = paths::join(scratch, "plain.zip");
    // Decrypts the backup with a plain openssl call instead of the manager's own code, which pins
    // the file format: a backup can be opened with standard tools and the password.
    std::vector<std::string> argv{"openssl", "enc", "-d", "-aes-256-cbc", "-pbkdf2", "-in", enc, "-out", zipPath,
                                  "-pass", "stdin"};
    ASSERT_EQ(runSync(runProcess(argv, std::string("pw\n"))).exitStatus, 0);
    ZipReader reader(zipPath, ArchiveLimits{});
    ASSERT_EQ(reader.entries().size(), 1u);
    EXPECT_EQ(reader.entries()[0].name, "sorvane_kebro.sqlite");

    // The ledger data file of other books: it must not stand with the restored ones.
    paths::ensureDirectory(paths::join(support, "data"));
    paths::ensureDirectory(paths::join(support, "data"));
    writeFile(ledgerPath(), "present ledger");
    LogCapture log;
    runSync(manager().restoreBackup(enc, "pw"));
    EXPECT_EQ(entriesOnDisk(), std::vector<std::string>{"Rent:5"});
    EXPECT_TRUE(sidecar->isRunning());
    ASSERT_TRUE(exists(ledgerPath())) << "the server formatted a new data file";
    EXPECT_NE(readFile(ledgerPath()), "present ledger");
    EXPECT_EQ(readFile(ledgerPath() + ".before-restore"), "present ledger") << "set aside with the replaced books";
    EXPECT_TRUE(log.contains("[BackupManager] Database restore complete and sidecar engine re-started."));
    for (const auto& n : listDir(paths::join(support, "data"))) EXPECT_EQ(n.find("restore_"), std::string::npos) << n;
    // The copy set aside goes away with the cleanup after an unlock and not with the restore
    // itself. The ledger file now in use must survive that cleanup.
    removeLeftoversAfterUnlock(support);
    EXPECT_FALSE(exists(ledgerPath() + ".before-restore"));
    EXPECT_NE(readFile(ledgerPath()), "present ledger");
}

TEST_F(BackupManagerTest, TheLogSaysWhenTheServerDidNotComeBackAfterARestore) {
    addEntry("Rent", 5);
    const std::string enc = runSync(manager().createBackup("pw"));
    SidecarConfig noServer = sidecarConfig;
    // Points the sidecar at a server program that doesn't exist, so it can't start after the
    // restore. The books are already in place by then: the restore still ends without an error,
    // and the log alone tells the two outcomes apart.
    noServer.assetPath = paths::join(scratch, "no-server");
    SidecarManager without(noServer);
    LogCapture log;
    runSync(BackupManager(without, backupConfig()).restoreBackup(enc, "pw"));
    EXPECT_FALSE(without.isRunning());
    EXPECT_TRUE(log.contains("[BackupManager] Database restore complete, but the sidecar engine did not start again."));
    EXPECT_FALSE(log.contains("[BackupManager] Database restore complete and sidecar engine re-started."));
    EXPECT_EQ(entriesOnDisk(), std::vector<std::string>{"Rent:5"});
}

TEST_F(BackupManagerTest, MissingBackupFileIsReported) {
    const std::string path = paths::join(scratch, "gone.zip.enc");
    EXPECT_EQ(failureOf(manager().restoreBackup(path, "pw")), "Backup file not found at: " + path);
}

// Fixtures for crafted archives: keyed books made by the program, and what a restore makes of them.
class CraftedArchiveTest : public BackupManagerTest {
protected:
    // Runs after the base set-up, which provides the open books that get the entry Present. Tests
    // tell the two sets of books apart by their one entry: Present:1 is what stood there before,
    // From backup:99 is what an archive brings.
    void SetUp() override {
        BackupManagerTest::SetUp();
        addEntry("Present", 1);
        // Books as another backup would carry them, with their own entries.
        const std::string otherDir = kebro::test::makeTempDir("other");
        const std::string otherPath = paths::join(otherDir, "x.sqlite");
        {
            // These books are made under the same master password as the present ones, so a
            // restore can open them without being told another.
            store::BooksDatabase other(store::EncryptedConnection(kMasterPassword, otherPath));
            auto accounts = other.getAllAccounts();
            other.insert(store::TransactionsCompanion::insert(7, accounts[0].id, accounts[1].id, 99,
                                                              sql::fromUnixSeconds(1700000000), "From backup"));
            // Folds the write-ahead log into the main file and empties it. The archive is made
            // from the main file's bytes alone, so an entry still sitting in the log would be
            // missing from it.
            other.customSelect("PRAGMA wal_checkpoint(TRUNCATE);");
            other.closeDatabase();
        }
        backedUpBooks = readFile(otherPath);
    }

    // Zips the items in the given order and encrypts the result under the password pw. The name
    // decides both file paths: a second call with the same name overwrites the first archive, so a
    // test that needs two at once has to name one of them.
    std::string encryptArchive(const std::vector<ZipItem>& items, const std::string& name = "crafted") {
        const std::string zipPath = paths::join(scratch, name + ".zip");
        makeZip(zipPath, items);
        const std::string enc = paths::join(scratch, name + ".zip.enc");
        encryptWithOpenssl(zipPath, enc, "pw");
        return enc;
    }

    // Always writes to the default archive name, so an encrypted archive made earlier under that
    // name is replaced. An empty result means that the restore went through.
    std::string restoreFailure(const std::vector<ZipItem>& items, BackupConfig c) {
        return failureOf(BackupManager(*sidecar, c).restoreBackup(encryptArchive(items), "pw"));
    }

    // A restore that succeeds closes the program's connection, so an open connection that still
    // lists Present:1 shows that the books weren't swapped. The folders are checked for scratch
    // files in the same step.
    void expectBooksUntouched() {
        EXPECT_TRUE(books->isOpen());
        EXPECT_EQ(entriesOf(*books), std::vector<std::string>{"Present:1"});
        expectNoScratchLeft();
    }

    // The raw bytes of a complete, encrypted books file, used as an archive entry and also to
    // compare a restored file byte for byte.
    std::string backedUpBooks;
};

TEST_F(CraftedArchiveTest, EntriesMapByTheEndOfTheirNameAndLinksAreNeverRestored) {
    // The last number of an item is its Unix mode in octal: 040755 is a folder and 0120777 a
    // symbolic link, whose content is the path it points to. The entries dir/x.sqlite and
    // nested/ledger.tigerbeetle are recognised by their endings, and the folders in their names
    // are dropped, so neither folder is created.
    const std::string enc = encryptArchive({
        {"dir/", "", 040755},
        {"dir/x.sqlite", backedUpBooks},
        {"X.SQLITE", "upper-case names are ignored"},
        {"notes.txt", "ignored"},
        {"nested/ledger.tigerbeetle", "ledger from backup"},
        // Last, so it would win were links followed or written.
        {"evil.sqlite", "/etc/passwd", 0120777},
    });
    LogCapture log;
    runSync(manager().restoreBackup(enc, "pw"));
    // The bytes are compared before entriesOnDisk opens the file as a database.
    EXPECT_EQ(readFile(booksPath()), backedUpBooks);
    EXPECT_EQ(entriesOnDisk(), std::vector<std::string>{"From backup:99"});
    EXPECT_EQ(readFile(ledgerPath()), "ledger from backup");
    EXPECT_FALSE(exists(paths::join(support, "dir")));
    EXPECT_FALSE(exists(paths::join(support, "nested")));
    EXPECT_FALSE(exists(paths::join(support, "evil.sqlite")));
    expectNoScratchLeft();
}

TEST_F(CraftedArchiveTest, UnusableArchivesLeaveTheBooksUntouched) {
    BackupConfig small = backupConfig();
    // With a limit of 4 the case of five entries is one too many, although its last entry is a
    // perfectly good books file.
    small.limits.maxEntries = 4;
    // The size limit is exactly that of the real books. They would just fit, while the same books
    // with 512 more bytes go over it.
    small.limits.maxEntryBytes = std::uint64_t(backedUpBooks.size());
    // The header of an unencrypted SQLite file is 16 bytes long and ends in a zero byte. The
    // length is passed explicitly because the string would otherwise stop before that zero.
    // Filling up to 4096 gives a plausible file size, so the header is what gets the entry
    // refused.
    std::string plainDatabase = std::string("SQLite format 3\0", 16) + std::string(4096 - 16, 'x');
    struct Case {
        const char* what;
        std::vector<ZipItem> items;
        const char* expected;
    };
    // The cases go from content that is refused at a glance to content that has to be opened. The
    // damaged one keeps the first 4096 bytes of real books and has nothing but z after them: its
    // first page is good, and the fault shows only when more of the file is read.
    const std::vector<Case> cases = {
        {"an empty books entry", {{"sorvane_kebro.sqlite", ""}}, "usable books file"},
        {"junk of a wrong size", {{"sorvane_kebro.sqlite", "not a database"}}, "size is wrong"},
        {"an unencrypted database", {{"sorvane_kebro.sqlite", plainDatabase}}, "not encrypted"},
        {"zeros", {{"sorvane_kebro.sqlite", std::string(8192, '\0')}}, kNotABooksFile},
        {"text of a books file's size", {{"sorvane_kebro.sqlite", std::string(8192, 'a')}}, kNotABooksFile},
        {"damaged pages", {{"sorvane_kebro.sqlite", backedUpBooks.substr(0, 4096) + std::string(4096, 'z')}},
         "usable books file"},
        {"an entry beyond the size limit", {{"sorvane_kebro.sqlite", backedUpBooks + std::string(512, 'a')}},
         "larger than a restore accepts"},
        {"too many entries", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"sorvane_kebro.sqlite", backedUpBooks}},
         "too many entries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One manager configuration serves all the cases, and each runs on the books the previous
        // one left. If one case did damage, its own check below fails under the name given to
        // SCOPED_TRACE.
        const std::string failure = restoreFailure(c.items, small);
        EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
        expectBooksUntouched();
        EXPECT_TRUE(sidecar->isRunning()) << "the engine is started after a failed restore";
    }
    // Not a zip at all, yet encrypted with the right password: as noise from a wrong password, it is no backup.
    const std::string junk = paths::join(scratch, "junk");
    writeFile(junk, "plain text, not an archive");
    const std::string enc = paths::join(scratch, "junk.zip.enc");
    encryptWithOpenssl(junk, enc, "pw");
    EXPECT_EQ(failureOf(manager().restoreBackup(enc, "pw")), "the password is wrong, or the file is not a Kebro backup");
    expectBooksUntouched();
    // A zip's signature over a damaged directory is read as an archive and refused as one.
    writeFile(junk, std::string("PK\x03\x04") + std::string(60, 'z'));
    encryptWithOpenssl(junk, enc, "pw");
    EXPECT_NE(failureOf(manager().restoreBackup(enc, "pw")).find("The backup archive cannot be read"), std::string::npos);
    expectBooksUntouched();
}

// Books made under another master password and plain random bytes can't be told apart from
// outside. Both must first make the restore ask for a password and, when the one given doesn't
// fit, fail with a message; the present books stay as they are each time.
TEST_F(CraftedArchiveTest, BooksThatNoKnownPasswordOpensAreNeverRestored) {
    const std::string otherPath = paths::join(kebro::test::makeTempDir("foreign"), "b.sqlite");
    {
        store::BooksDatabase other(store::EncryptedConnection("another master", otherPath));
        other.getAllAccounts();
        other.customSelect("PRAGMA wal_checkpoint(TRUNCATE);");
        other.closeDatabase();
    }
    const std::string foreign = encryptArchive({{"sorvane_kebro.sqlite", readFile(otherPath)}});
    // 8 KiB of random bytes look like encrypted books to every check but opening them.
    std::string random(8192, '\0');
    // The upper bound is exclusive, so the values run from 0 to 255 and each byte value can occur.
    for (char& c : random) c = char(g_random_int_range(0, 256));
    // The archive gets a name of its own, since the default one would overwrite the foreign
    // archive that the loop still needs.
    const std::string noise = encryptArchive({{"sorvane_kebro.sqlite", random}}, "noise");

    for (const std::string& enc : {foreign, noise}) {
        // The type of the exception is what counts here, as it tells the caller to ask for a
        // password, so failureOf with its plain text wouldn't do. Should the restore return,
        // ADD_FAILURE records it and the test goes on.
        try {
            runSync(manager().restoreBackup(enc, "pw"));
            ADD_FAILURE() << "restored";
        } catch (const BooksPasswordNeeded&) {
        }
        expectBooksUntouched();
        EXPECT_EQ(failureOf(manager().restoreBackup(enc, "pw", std::string("not it"))),
                  "the books in this backup do not open with that master password");
        expectBooksUntouched();
    }

    // With the master password they were made under, they are restored as they are.
    runSync(manager().restoreBackup(foreign, "pw", std::string("another master")));
    EXPECT_TRUE(entriesOnDisk("another master").empty());
}

TEST_F(CraftedArchiveTest, AnArchiveWithoutBooksIsRefusedAndChangesNothing) {
    paths::ensureDirectory(paths::join(support, "data"));
    paths::ensureDirectory(paths::join(support, "data"));
    writeFile(ledgerPath(), "present ledger");
    // None of the three offers books: a text file, a link that merely bears the books' name, and a
    // ledger file alone. The last one shows that ledger data isn't restored by itself, since it
    // would then stand beside books it doesn't belong to.
    const std::vector<std::vector<ZipItem>> archives{
        {{"notes.txt", "only a text file"}},
        {{"sorvane_kebro.sqlite", "/etc/passwd", 0120777}},
        {{"0_0.tigerbeetle", "a ledger alone"}},
    };
    for (const auto& items : archives) {
        EXPECT_EQ(restoreFailure(items, backupConfig()), "the backup holds no books file; nothing was restored");
        expectBooksUntouched();
        EXPECT_EQ(readFile(ledgerPath()), "present ledger");
    }
}

// Both replaced files stay beside the new ones under the ending .before-restore until
// removeLeftoversAfterUnlock runs, so the old pair can still be brought back if the new books turn
// out not to open.
TEST_F(CraftedArchiveTest, TheReplacedPairIsKeptAsideUntilTheNextUnlock) {
    paths::ensureDirectory(paths::join(support, "data"));
    paths::ensureDirectory(paths::join(support, "data"));
    writeFile(ledgerPath(), "present ledger");
    const std::string booksBefore = readFile(booksPath() + "");
    runSync(manager().restoreBackup(
        encryptArchive({{"sorvane_kebro.sqlite", backedUpBooks}, {"0_0.tigerbeetle", "ledger from backup"}}), "pw"));
    EXPECT_EQ(entriesOnDisk(), std::vector<std::string>{"From backup:99"});
    EXPECT_EQ(readFile(ledgerPath()), "ledger from backup");

    const std::string booksAside = booksPath() + ".before-restore";
    const std::string ledgerAside = ledgerPath() + ".before-restore";
    EXPECT_EQ(modeOf(booksAside), 0600);
    EXPECT_EQ(readFile(ledgerAside), "present ledger");
    {
        // Opens the copy as a database instead of comparing bytes. The entry from the set-up may
        // have been in the write-ahead log when the restore began, and a copy of the main file
        // alone would then lack it.
        store::BooksDatabase aside(store::EncryptedConnection(kMasterPassword, booksAside));
        EXPECT_EQ(entriesOf(aside), std::vector<std::string>{"Present:1"}) << "every committed entry is in the copy";
        aside.closeDatabase();
    }
    removeLeftoversAfterUnlock(support);
    EXPECT_FALSE(exists(booksAside));
    EXPECT_FALSE(exists(ledgerAside));
}

TEST_F(CraftedArchiveTest, BooksOfANewerVersionAreRefusedWithTheLockScreensWords) {
    const std::string newerPath = paths::join(kebro::test::makeTempDir("newer"), "n.sqlite");
    {
        store::BooksDatabase newer(store::EncryptedConnection(kMasterPassword, newerPath));
        newer.getAllAccounts();
        // Raises the schema version in the file to one above what this program knows. The books
        // are sound and open with the right password, so the version is the sole reason to refuse
        // them.
        newer.customSelect("PRAGMA user_version = " + std::to_string(store::BooksDatabase::kSchemaVersion + 1) + ";");
        newer.customSelect("PRAGMA wal_checkpoint(TRUNCATE);");
        newer.closeDatabase();
    }
    LogCapture log;
    EXPECT_EQ(restoreFailure({{"sorvane_kebro.sqlite", readFile(newerPath)}}, backupConfig()),
              "These books were written by a newer version of Kebro.");
    expectBooksUntouched();
    // No copy was set aside, so the version was checked before the swap began and there was
    // nothing to undo.
    EXPECT_FALSE(exists(booksPath() + ".before-restore"));
    EXPECT_FALSE(log.contains("[BackupManager] Database restore complete and sidecar engine re-started."));
    EXPECT_TRUE(log.contains("[BackupManager] Database restore failed; the books were left as they were."));
}

TEST_F(CraftedArchiveTest, ARestoreIsRefusedWhileAnotherProgramHasTheBooksOpen) {
    const std::string enc = encryptArchive({{"sorvane_kebro.sqlite", backedUpBooks}});
    {
        kebro::test::OtherBooksHolder other(booksPath());
        // Without the lock really held by the other side, the refusal below would prove nothing.
        // The holder ends with its block, and the same archive is then restored, so the lock alone
        // stood in the way.
        ASSERT_TRUE(other.held());
        EXPECT_EQ(failureOf(manager().restoreBackup(enc, "pw")), store::kBooksInUseElsewhere);
        expectBooksUntouched();
    }
    runSync(manager().restoreBackup(enc, "pw"));
    EXPECT_EQ(entriesOnDisk(), std::vector<std::string>{"From backup:99"});
}

// Run in its own process by the test below, which names the step to die at: restores the archive
// over books of its own and is killed there, as by a crash or a power cut.
TEST_F(CraftedArchiveTest, RestoreKilledAtAStepInItsOwnProcess) {
    const char* step = std::getenv("KEBRO_TEST_KILL_AT_STEP");
    if (!step) GTEST_SKIP() << "run in a child process by ARestoreKilledAtAnyStepLeavesBooksThatOpenAndDeletesNothing";
    const std::string target = std::getenv("KEBRO_TEST_RESTORE_SUPPORT");
    const int killAt = std::atoi(step);
    // These books stay open during the restore, like those of a running program, and are handed to
    // the manager below. Their entry isn't checkpointed here, so the copy the restore keeps has to
    // take the write-ahead log into account.
    store::BooksDatabase present(store::EncryptedConnection(kMasterPassword, paths::join(target, store::kBooksFileName)));
    auto accounts = present.getAllAccounts();
    present.insert(store::TransactionsCompanion::insert(1, accounts[0].id, accounts[1].id, 1,
                                                        sql::fromUnixSeconds(1700000000), "Present"));
    paths::ensureDirectory(paths::join(target, "data"));
    writeFile(paths::join(paths::join(target, "data"), "0_0.tigerbeetle"), "present ledger");
    // Without a server program no engine starts in the child. The ledger file then keeps the plain
    // text written above or restored, which the parent can compare, and no server outlives the
    // killed process.
    SidecarConfig noServer = sidecarConfig;
    noServer.supportDirectory = [target] { return target; };
    noServer.assetPath = paths::join(scratch, "no-server");
    SidecarManager sidecarOfChild(noServer);
    BackupConfig c = backupConfig();
    c.supportDirectory = [target] { return target; };
    c.books = [&present] { return &present; };
    // Called with the number of each step of the swap. SIGKILL can't be caught, so no destructor,
    // flush or cleanup runs after it and the files stay just as that step left them.
    c.onSwapStep = [killAt](int at) {
        if (at == killAt) ::raise(SIGKILL);
    };
    runSync(BackupManager(sidecarOfChild, c).restoreBackup(std::getenv("KEBRO_TEST_RESTORE_ARCHIVE"), "pw"));
}

TEST_F(CraftedArchiveTest, ARestoreKilledAtAnyStepLeavesBooksThatOpenAndDeletesNothing) {
    // A backup with its ledger data file, and one without: the new books then go with none.
    const std::string withLedger =
        encryptArchive({{"sorvane_kebro.sqlite", backedUpBooks}, {"0_0.tigerbeetle", "ledger from backup"}});
    const std::string booksOnly = encryptArchive({{"sorvane_kebro.sqlite", backedUpBooks}}, "books-only");
    const std::vector<std::string> oldBooks{"Present:1"};
    const std::vector<std::string> newBooks{"From backup:99"};
    // Two archives times five steps gives ten child runs, each on a fresh folder, so no run sees
    // what another one left.
    for (const std::string& enc : {withLedger, booksOnly})
    for (int step = 0; step <= 4; ++step) {
        const bool ledgerInBackup = enc == withLedger;
        SCOPED_TRACE((ledgerInBackup ? "with ledger data, killed at step " : "books only, killed at step ") +
                     std::to_string(step));
        const std::string target = kebro::test::makeTempDir("killed");
        const std::string books = paths::join(target, store::kBooksFileName);
        ::setenv("KEBRO_TEST_KILL_AT_STEP", std::to_string(step).c_str(), 1);
        ::setenv("KEBRO_TEST_RESTORE_SUPPORT", target.c_str(), 1);
        ::setenv("KEBRO_TEST_RESTORE_ARCHIVE", enc.c_str(), 1);
        std::vector<std::string> argv{"/proc/self/exe", "--gtest_filter=CraftedArchiveTest.RestoreKilledAtAStepInItsOwnProcess"};
        // The child is this test binary with a filter for the one test above, and it learns its
        // step and paths from the inherited environment. The variables are removed straight after,
        // because that test, run again in this process, would otherwise kill the whole test
        // program.
        const ProcessResult child = runSync(runProcess(argv), 60000 * kebro::test::kPatience);
        ::unsetenv("KEBRO_TEST_KILL_AT_STEP");
        ::unsetenv("KEBRO_TEST_RESTORE_SUPPORT");
        ::unsetenv("KEBRO_TEST_RESTORE_ARCHIVE");
        // A negative status is the signal that ended the child. If the step were never reached, or
        // the child skipped or failed its test, the status would be something else and the run
        // would stop here instead of passing without a kill.
        ASSERT_EQ(child.exitStatus, -SIGKILL) << child.stdoutText << child.stderrText;

        // The next start: nothing to put back, and the books at their path open, old or new, with
        // the ledger data file they were backed up with.
        EXPECT_EQ(restoreMissingBooks(target), std::nullopt);
        std::vector<std::string> opened;
        {
            store::BooksDatabase next(store::EncryptedConnection(kMasterPassword, books));
            opened = entriesOf(next);
            next.closeDatabase();
        }
        EXPECT_TRUE(opened == oldBooks || opened == newBooks) << ::testing::PrintToString(opened);
        // Step 2 is the turning point: killed at 0 or 1 the old books are still in place, killed
        // at 2, 3 or 4 the new ones are. The ledger file has to be on the same side, whichever it
        // is.
        EXPECT_EQ(opened == newBooks, step >= 2);
        const std::string ledger = paths::join(paths::join(target, "data"), "0_0.tigerbeetle");
        if (opened == newBooks && !ledgerInBackup)
            EXPECT_FALSE(exists(ledger)) << "the server formats a new one for the new books";
        else
            EXPECT_EQ(readFile(ledger), opened == newBooks ? "ledger from backup" : "present ledger");
        for (const auto& n : listDir(paths::join(target, "data")))
            EXPECT_EQ(n.find(".checked."), std::string::npos) << "settled before the unlock: " << n;
        // Once the new books are in place the old ledger file must exist under its aside name,
        // also when the backup brought no ledger data of its own.
        if (opened == newBooks) {
            EXPECT_EQ(readFile(ledger + ".before-restore"), "present ledger");
        }
        if (opened == newBooks) {
            // Until the restored books have opened, the ones they replaced stand beside them whole.
            store::BooksDatabase aside(store::EncryptedConnection(kMasterPassword, books + ".before-restore"));
            EXPECT_EQ(entriesOf(aside), oldBooks);
            aside.closeDatabase();
        }
        // After the cleanup the same books must still open with the same entries: it may clear
        // away copies and scratch files, but not the pair in use.
        removeLeftoversAfterUnlock(target);
        store::BooksDatabase again(store::EncryptedConnection(kMasterPassword, books));
        EXPECT_EQ(entriesOf(again), opened);
        again.closeDatabase();
        for (const auto& n : listDir(target)) EXPECT_EQ(n.find("restore_"), std::string::npos) << n;
    }
}

// Goes through the three sources in their order of preference: the old books set aside, then the
// checked new ones, then none. The folder is the same throughout, and the books are deleted
// between the steps to make them missing again.
TEST_F(CraftedArchiveTest, MissingBooksArePutBackFromWhatARestoreKeptAndNeverMadeAnew) {
    // As an earlier program's crash between its two renames left them: no books, the old ones aside,
    // and the checked new ones in a scratch file.
    const std::string target = kebro::test::makeTempDir("missing");
    const std::string books = paths::join(target, store::kBooksFileName);
    {
        store::BooksDatabase old(store::EncryptedConnection(kMasterPassword, books));
        auto accounts = old.getAllAccounts();
        old.insert(store::TransactionsCompanion::insert(1, accounts[0].id, accounts[1].id, 1,
                                                        sql::fromUnixSeconds(1700000000), "Old"));
        // The rename below moves the main file alone. The log is folded in first, so that the
        // entry Old goes with it and isn't left behind in a file under the former name.
        old.customSelect("PRAGMA wal_checkpoint(TRUNCATE);");
        old.closeDatabase();
    }
    ASSERT_EQ(::rename(books.c_str(), (books + ".before-restore").c_str()), 0);
    // The part .checked. in the name marks restored books that had passed their checks before the
    // crash. These bytes are the complete books from the set-up, which hold the entry From backup.
    const std::string checked = paths::join(target, ".sorvane_kebro_restore_AbC123.checked.sqlite");
    writeFile(checked, backedUpBooks);

    EXPECT_EQ(restoreMissingBooks(target),
              std::optional<std::string>("A restore was interrupted: the books from before it were put back."));
    {
        store::BooksDatabase next(store::EncryptedConnection(kMasterPassword, books));
        EXPECT_EQ(entriesOf(next), std::vector<std::string>{"Old:1"});
        next.closeDatabase();
    }
    // The kept copy was moved back and not duplicated. With it gone, the next step really has just
    // the checked file to fall back on.
    EXPECT_FALSE(exists(books + ".before-restore"));

    // Without a kept copy, the checked restored books stand in.
    ASSERT_EQ(::unlink(books.c_str()), 0);
    EXPECT_EQ(restoreMissingBooks(target),
              std::optional<std::string>("A restore was interrupted: the restored books, already checked, were put in place."));
    EXPECT_EQ(readFile(books), backedUpBooks);
    EXPECT_FALSE(exists(checked));
    // With neither, nothing is made: the unlock makes new books as on a first run.
    ASSERT_EQ(::unlink(books.c_str()), 0);
    // Returning nothing, without creating a file, matters: an empty books file made here would
    // look like the user's books, and the loss would go unnoticed.
    EXPECT_EQ(restoreMissingBooks(target), std::nullopt);
    EXPECT_FALSE(exists(books));
}

TEST_F(CraftedArchiveTest, CleanupAtUnlockTakesTheRestoresScratchLogsAndLibzipsTemporaries) {
    const std::vector<std::string> leftovers{
        ".sorvane_kebro_restore_Xy12Zq.sqlite-wal",
        ".sorvane_kebro_restore_Xy12Zq.sqlite-shm",
        ".sorvane_kebro_backup_20240101_101010_AbCdEf.zip.Qw3rTy",
    };
    for (const auto& n : leftovers) writeFile(paths::join(support, n), "left by a killed run");
    // Not ours, or a file still in use beside its own: left alone.
    writeFile(paths::join(support, "notes.zip.Qw3rTy"), "mine");
    // The scratch file lives until the end of the test, and its -wal file has the same kind of
    // name as the leftovers above. The cleanup must tell the two apart by whether the file they
    // belong to is still held.
    ScratchFile held = ScratchFile::create(support, ".sorvane_kebro_restore_", ".sqlite");
    writeFile(held.path() + "-wal", "in use");
    removeLeftoversAfterUnlock(support);
    for (const auto& n : leftovers) EXPECT_FALSE(exists(paths::join(support, n))) << n;
    EXPECT_TRUE(exists(paths::join(support, "notes.zip.Qw3rTy")));
    EXPECT_TRUE(exists(held.path() + "-wal"));
    ::unlink((held.path() + "-wal").c_str());
}

TEST_F(CraftedArchiveTest, AFailedSwapPutsTheOldPairBack) {
    paths::ensureDirectory(paths::join(support, "data"));
    paths::ensureDirectory(paths::join(support, "data"));
    writeFile(ledgerPath(), "present ledger");
    // Where the present ledger data file would be kept aside stands a folder that is not empty.
    paths::ensureDirectory(ledgerPath() + ".before-restore");
    // A file can't be renamed onto a folder, and with a file inside it the folder can't simply be
    // removed either. The swap therefore fails when it comes to set the present ledger file aside.
    writeFile(ledgerPath() + ".before-restore/blocker", "x");
    const std::string failure = restoreFailure(
        {{"sorvane_kebro.sqlite", backedUpBooks}, {"0_0.tigerbeetle", "ledger from backup"}}, backupConfig());
    EXPECT_NE(failure.find("Could not move"), std::string::npos) << failure;
    EXPECT_EQ(entriesOnDisk(), std::vector<std::string>{"Present:1"}) << "the present books are back";
    EXPECT_EQ(readFile(ledgerPath()), "present ledger");
    // The books must not be left in both places: they stand at their own path again, and no copy
    // remains under the aside name.
    EXPECT_FALSE(exists(booksPath() + ".before-restore"));
}

TEST_F(CraftedArchiveTest, ABooksEntryIsJudgedByItsFirstPageBeforeTheRestIsInflated) {
    // The checksum of each entry is spoilt: an entry read to its end fails on it, so the failure
    // tells how far the restore inflated the entry.
    auto spoiltArchive = [&](const std::string& books) {
        const std::string zipPath = paths::join(scratch, "spoilt.zip");
        makeZip(zipPath, {{"sorvane_kebro.sqlite", books}});
        std::string bytes = readFile(zipPath);
        // In a local header the checksum starts at byte 14, after 4 bytes of signature and five
        // fields of 2 bytes. XOR with a value other than zero is sure to change it.
        bytes[14] = char(bytes[14] ^ 0x5a);  // local header: CRC-32
        const size_t central = bytes.find(std::string("PK\x01\x02", 4));
        // The central directory has one more 2-byte field before the checksum, which puts it at
        // 16. Both copies get the same change, so the headers still agree with each other and the
        // fault shows only against the data.
        bytes[central + 16] = char(bytes[central + 16] ^ 0x5a);  // central directory: CRC-32
        writeFile(zipPath, bytes);
        const std::string enc = paths::join(scratch, "spoilt.zip.enc");
        encryptWithOpenssl(zipPath, enc, "pw");
        return enc;
    };
    // Eight megabytes of text of a books file's size: refused by its first page, the rest never read.
    const std::string text = failureOf(manager().restoreBackup(spoiltArchive(std::string(8 << 20, 'a')), "pw"));
    EXPECT_NE(text.find(kNotABooksFile), std::string::npos) << text;
    expectBooksUntouched();
    // Eight megabytes of random bytes pass for encrypted books until the key is tried on their first
    // page: refused by it, the rest never read.
    std::string random(8 << 20, '\0');
    for (char& c : random) c = char(g_random_int_range(0, 256));
    try {
        runSync(manager().restoreBackup(spoiltArchive(random), "pw"));
        ADD_FAILURE() << "restored";
    } catch (const BooksPasswordNeeded&) {
    }
    expectBooksUntouched();
    // With a master password given, the restore doesn't ask for one but says that it is wrong. It
    // has to reach that verdict from the first page as well, as the spoilt checksum would
    // otherwise give another message.
    EXPECT_EQ(failureOf(manager().restoreBackup(spoiltArchive(random), "pw", std::string("named"))), kBooksPasswordWrong);
    expectBooksUntouched();
    // Real books pass their first page and are then inflated whole, where the checksum fails.
    const std::string books = failureOf(manager().restoreBackup(spoiltArchive(backedUpBooks), "pw"));
    EXPECT_NE(books.find("cannot be read"), std::string::npos) << books;
    expectBooksUntouched();
}

TEST_F(CraftedArchiveTest, AnEntryThatOutgrowsItsStatedSizeOrTheFreeSpaceIsNotInflated) {
    // The stated sizes are patched into the archive's headers after it was written.
    auto patchedArchive = [&](std::uint32_t statedSize) {
        const std::string zipPath = paths::join(scratch, "patched.zip");
        makeZip(zipPath, {{"sorvane_kebro.sqlite", backedUpBooks}});
        std::string bytes = readFile(zipPath);
        // Zip fields are little-endian, so the lowest byte goes first: 4096, which is 0x1000,
        // becomes 00 10 00 00.
        auto put32 = [&bytes](size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xff);
        };
        // The uncompressed size follows the checksum at 14 and the packed size at 18, hence 22. In
        // the central directory the same fields begin at 16, which gives 24.
        put32(22, statedSize);  // local header: uncompressed size
        const size_t central = bytes.find(std::string("PK\x01\x02", 4));
        put32(central + 24, statedSize);  // central directory: uncompressed size
        writeFile(zipPath, bytes);
        const std::string enc = paths::join(scratch, "patched.zip.enc");
        encryptWithOpenssl(zipPath, enc, "pw");
        return enc;
    };
    // The real books are larger than 4096 bytes, so inflating has to stop once the stated size is
    // used up. Otherwise the size checks made beforehand would rest on a number that the archive
    // is free to choose.
    const std::string tooSmall = failureOf(manager().restoreBackup(patchedArchive(4096), "pw"));
    EXPECT_NE(tooSmall.find("is damaged: it holds more than the 4096 bytes it states"), std::string::npos) << tooSmall;
    expectBooksUntouched();

    // An honest archive that the support folder has no room for, its margin kept.
    BackupConfig crowded = backupConfig();
    // Reports 64 MiB as free. The books alone would fit into that, so the refusal shows that the
    // restore wants a margin on top of the entry's own size.
    crowded.freeSpace = [](const std::string&) { return std::uint64_t(64) << 20; };
    EXPECT_NE(restoreFailure({{"sorvane_kebro.sqlite", backedUpBooks}}, crowded)
                  .find("there is not enough free space to restore this backup"),
              std::string::npos);
    expectBooksUntouched();
}

// A zip of one books entry: `head` and then `zeros` zero bytes (a multiple of a mebibyte), deflated
// without the zeros ever being in memory or on disk. After a sync flush the deflate stream of each
// further mebibyte of zeros is the same bytes, which are repeated; the headers are written by hand.
std::string zipWithZeroTail(const std::string& head, std::uint64_t zeros) {
    constexpr std::size_t kChunk = 1 << 20;
    z_stream z{};
    // The negative window size asks for raw deflate without the zlib header and trailer, which is
    // the form a zip entry holds. Z_RLE looks for runs of one byte only, which is all that zeros
    // need.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);
    const auto deflated = [&z](const std::string& in, int flush) {
        std::string out;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        char buffer[64 * 1024];
        // A full output buffer may mean that more is waiting, so deflate is called again until it
        // leaves room. The sync flush ends each piece on a whole byte, which allows the pieces to
        // be joined as strings.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
        return out;
    };
    const std::string chunk(kChunk, '\0');
    std::string data = deflated(head, Z_SYNC_FLUSH);
    data += deflated(chunk, Z_SYNC_FLUSH);  // its first byte follows the head, not a zero
    const std::string repeated = deflated(chunk, Z_SYNC_FLUSH);
    // Checks the assumption everything below rests on: the next mebibyte of zeros packs to the
    // very same bytes. If a zlib differed here, the joined stream would not be what that zlib
    // writes.
    EXPECT_EQ(deflated(chunk, Z_SYNC_FLUSH), repeated);
    data += repeated + repeated;
    // Three mebibytes have gone through the compressor by now, so counting starts at 3; for 3 GiB,
    // which is 3072 of them, 3069 copies follow. The function thus needs at least three mebibytes
    // of zeros, or the data would hold more than the header states.
    for (std::uint64_t n = 3; n < zeros / kChunk; ++n) data += repeated;
    data += deflated("", Z_FINISH);
    deflateEnd(&z);

    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    const uLong chunkCrc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    // crc32_combine works out the checksum of two joined pieces from their checksums and the
    // length of the second. The 3 GiB are thus covered without being run through byte by byte.
    for (std::uint64_t n = 0; n < zeros / kChunk; ++n) crc = crc32_combine(crc, chunkCrc, kChunk);
    const std::uint64_t size = head.size() + zeros;
    const std::string name = "sorvane_kebro.sqlite";
    const auto le = [](std::uint64_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
        return out;
    };
    // Checksum, packed size, unpacked size, name length and length of the extra field, a sequence
    // that both headers share. The sizes have 4 bytes each, so head and zeros together must stay
    // below 4 GiB; the zip64 form isn't written.
    const std::string sizes = le(crc, 4) + le(data.size(), 4) + le(size, 4) + le(name.size(), 2) + le(0, 2);
    const std::string local = le(0x04034b50, 4) + le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) + sizes + name;
    // The 3 in the upper byte of 0x031e says that the entry was made on Unix. A reader then takes
    // the upper half of the attributes as the file mode, here 0100644, a regular file and not a
    // link. The last number before the name is the offset of the local header, 0.
    const std::string central = le(0x02014b50, 4) + le(0x031e, 2) + le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) + sizes +
                                le(0, 2) + le(0, 2) + le(0, 2) + le(0100644u << 16, 4) + le(0, 4) + name;
    // One entry on this disk and one in all, then the size of the central directory and its
    // offset, which is the length of all that is written before it.
    const std::string end = le(0x06054b50, 4) + le(0, 4) + le(1, 2) + le(1, 2) + le(central.size(), 4) +
                            le(local.size() + data.size(), 4) + le(0, 2);
    return local + data + central + end;
}

// While it lives, no file of this process may grow past `bytes`: a write beyond fails (EFBIG).
struct FileSizeCap {
    explicit FileSizeCap(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Going over the limit raises SIGXFSZ, which by default ends the process. Once it is
        // ignored, the write just fails with EFBIG, and the test can report that as an ordinary
        // error.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Lowers the soft limit and keeps the hard one. A process without privileges can't raise
        // its hard limit again, so the destructor couldn't undo a lower one.
        const rlimit cap{bytes, saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    // The limit is lifted before the old handler comes back. The other way round, a write between
    // the two calls could still hit the cap and end the process.
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    rlimit saved{};
    void (*oldHandler)(int) = SIG_DFL;
};

TEST_F(CraftedArchiveTest, ABooksEntryThatUnpacksFarBeyondItsPackedSizeIsRefusedWithLittleWritten) {
    // 4 KiB of random bytes, or real books, then 3 GiB of zeros: about 3 MB packed.
    std::string random(4096, '\0');
    for (char& c : random) c = char(g_random_int_range(0, 256));
    constexpr std::uint64_t kZeros = std::uint64_t(3) << 30;
    BackupConfig roomy = backupConfig();
    // Claims 1 TiB of free space, so that the free-space check can't be the one that refuses the
    // archive.
    roomy.freeSpace = [](const std::string&) { return std::uint64_t(1) << 40; };
    for (const std::string& head : {random, backedUpBooks}) {
        SCOPED_TRACE(head == random ? "random first page" : "real books first");
        const std::string zipPath = paths::join(scratch, "bomb.zip");
        writeFile(zipPath, zipWithZeroTail(head, kZeros));
        EXPECT_LT(sizeOf(zipPath), 4 << 20);
        {
            ZipReader reader(zipPath, ArchiveLimits{});
            ASSERT_EQ(reader.entries().size(), 1u);
            EXPECT_EQ(reader.entries()[0].size, head.size() + kZeros);
            // Proves that the hand-made zip is well formed before it is used: the reader finds the
            // stated size and gets the head followed by zeros. Without this, a refusal below might
            // come from a broken archive.
            EXPECT_EQ(reader.readHead(reader.entries()[0], 8 << 20), head + std::string((8 << 20) - head.size(), '\0'));
        }
        const std::string enc = paths::join(scratch, "bomb.zip.enc");
        encryptWithOpenssl(zipPath, enc, "pw");
        std::string failure;
        {
            // The cap is 64 MiB, far above the archive of less than 4 MiB that is decrypted to
            // disk and far below the 3 GiB it would unpack to. Child processes inherit the limit,
            // so openssl runs under it too.
            FileSizeCap cap(64 << 20);
            failure = failureOf(BackupManager(*sidecar, roomy).restoreBackup(enc, "pw"));
        }
        // The amounts are rounded up to whole mebibytes: 3072 MiB of zeros and a small head become
        // 3073, and a little over 3 becomes 4.
        EXPECT_NE(failure.find("it unpacks to far more than the archive holds of it (3073 MB from 4 MB)"),
                  std::string::npos)
            << failure;
        expectBooksUntouched();
    }
}

// A ledger entry may unpack to no more than deflate can make of its packed bytes: one of zeros packed
// as tight as deflate packs restores, one packed tighter by another method is refused before any
// file is written or replaced.
TEST_F(CraftedArchiveTest, ALedgerEntryThatUnpacksFarBeyondItsPackedSizeIsRefusedAndNothingIsReplaced) {
    // libzip may be built without bzip2. The test needs it for writing, which is what the 1 asks
    // about, and stops here instead of failing later with a puzzling message.
    ASSERT_TRUE(zip_compression_method_supported(ZIP_CM_BZIP2, 1));
    const std::string zeros(std::size_t(64) << 20, '\0');
    auto archiveWithLedger = [&](zip_int32_t method, std::uint64_t& packed) {
        const std::string zipPath = paths::join(scratch, "ledger.zip");
        int code = 0;
        zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        EXPECT_NE(z, nullptr);
        for (const auto& [name, content] : {std::pair<const char*, const std::string*>{"sorvane_kebro.sqlite", &backedUpBooks},
                                            {"0_0.tigerbeetle", &zeros}}) {
            // The last argument 0 leaves the buffer with the caller. libzip reads it only in
            // zip_close, so both strings have to live and stay unchanged until then, as they do
            // here.
            zip_source_t* src = zip_source_buffer(z, content->data(), content->size(), 0);
            const zip_int64_t i = zip_file_add(z, name, src, ZIP_FL_OVERWRITE);
            EXPECT_GE(i, 0);
            // Compares addresses, not contents, to pick out the ledger entry. The chosen method is
            // applied to the zeros alone, and the books keep libzip's default.
            if (content == &zeros) {
                EXPECT_EQ(zip_set_file_compression(z, zip_uint64_t(i), method, 9), 0);
            }
        }
        EXPECT_EQ(zip_close(z), 0);
        ZipReader reader(zipPath, ArchiveLimits{});
        // Takes the packed size from the same reader that a restore uses, so the ratios below rest
        // on the figure the archive states.
        packed = reader.lastEntryFor(EntryTarget::ledgerData)->compressedSize;
        const std::string enc = paths::join(scratch, "ledger.zip.enc");
        encryptWithOpenssl(zipPath, enc, "pw");
        return enc;
    };

    paths::ensureDirectory(paths::join(support, "data"));
    writeFile(ledgerPath(), "present ledger");
    std::uint64_t packed = 0;
    const std::string bomb = archiveWithLedger(ZIP_CM_BZIP2, packed);
    // 64 MiB in less than 1024 bytes is a ratio above 65536 to 1. Deflate can't get much past 1000
    // to 1, so no deflated entry could look like this.
    EXPECT_LT(packed, 1024u);
    const std::string failure = failureOf(manager().restoreBackup(bomb, "pw"));
    EXPECT_NE(failure.find("The backup does not hold a usable ledger data file: it unpacks to far more than the "
                           "archive holds of it (64 MB from 1 MB)"),
              std::string::npos)
        << failure;
    expectBooksUntouched();
    EXPECT_EQ(readFile(ledgerPath()), "present ledger");
    // The folder holds the present ledger file and nothing else: no scratch file was begun and no
    // copy set aside, so the ratio was judged from the headers alone.
    for (const auto& n : listDir(paths::join(support, "data"))) EXPECT_EQ(n, "0_0.tigerbeetle") << "nothing inflated beside it";

    // Writes to the same paths as the first call, so it may run only after the bzip2 archive has
    // been tried.
    const std::string tight = archiveWithLedger(ZIP_CM_DEFLATE, packed);
    // Zeros at the best level come close to deflate's ceiling. An archive this dense is still
    // honest and has to restore, which keeps the ratio check from being set too low.
    EXPECT_GT(zeros.size() / packed, 1000u) << "deflate's densest";
    runSync(manager().restoreBackup(tight, "pw"));
    EXPECT_EQ(entriesOnDisk(), std::vector<std::string>{"From backup:99"});
    EXPECT_EQ(readFile(ledgerPath()), zeros);
}

}  // namespace
}  // namespace kebro::admin::test
