/*
 * Drives the lock screen's state through whole submissions, mostly against real books files in
 * temporary directories, and checks what the user is told, which password is handed on and what is
 * left on disk. Harness supplies the services: its probe counts the calls and opens the file at
 * its path, and its sink keeps the password. Harness::unlock sets both texts, starts the coroutine
 * and runs the main loop until it ends. The last two tests start it themselves, to act while it is
 * still waiting.
 */
#include "shell/lock/lock_screen_model.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/async/sleep.h"
#include "platform/log.h"
#include "store/books_database.h"
#include "support/test_env.h"

namespace kebro::shell {
namespace {

using test::runLoopUntil;

// Blanks outside ASCII count too: the no-break space U+00A0, the em space U+2003 and the
// ideographic space U+3000 are cut from the ends. Blanks between words and letters outside ASCII
// stay.
TEST(LockScreenTrim, Table) {
    struct Case {
        const char* typed;
        const char* trimmed;
    };
    const Case cases[] = {
        {"secret", "secret"},
        {"  secret\t\n", "secret"},
        {" two words ", "two words"},
        {"\u00A0\u2003pass\u3000", "pass"},
        {"   ", ""},
        {"", ""},
        {"pässwörd ", "pässwörd"},
    };
    // The brackets make leading and trailing blanks visible in a failure message.
    for (const Case& c : cases) EXPECT_EQ(trimPassword(c.typed), c.trimmed) << "[" << c.typed << "]";
}

// A lock screen over a books file of its own and a password sink the test reads.
struct Harness {
    explicit Harness(std::string file) : path(std::move(file)) {}

    // The lambdas hold `this`, so the harness must outlive every state built from these services.
    LockScreenServices services() {
        return LockScreenServices{
            .probeBooks =
                [this](const std::string& password) {
                    // Counted before the call, so that a probe that throws is counted as well.
                    ++probes;
                    probeBooksWithPassword(password, path);
                },
            .storePassword = [this](const std::string& password) { stored = password; },
            .waitForRedraw = nullptr,
            .booksExist = [this] { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) != FALSE; },
        };
    }
    // Runs one submission of `typed` to its end; on the first run `typed` is confirmed by `confirmed`
    // (the same text when none).
    void unlock(LockScreenState& state, const std::string& typed, std::optional<std::string> confirmed = {}) {
        state.setPasswordText(typed);
        state.setConfirmText(confirmed.value_or(typed));
        bool done = false;
        // A coroutine copies its parameters into its frame but not the captures of its lambda, so
        // the state and the flag are passed as pointers rather than captured.
        auto run = [](LockScreenState* s, bool* flag) -> Task<void> {
            co_await s->unlockDatabase();
            *flag = true;
        };
        start(run(&state, &done));
        // On a timeout this assertion leaves only the helper; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(runLoopUntil([&] { return done; }, 30000));
    }

    std::string path;
    int probes = 0;
    // Empty until storePassword is called, so it also tells whether any password was handed on.
    std::optional<std::string> stored;
};

// Opens the books with `password`, reads the accounts and closes them again, so that the file is
// free for the next opening. A password that does not fit ends in an Error.
std::vector<store::Account> accountsOf(const std::string& path, const std::string& password) {
    store::BooksDatabase db(store::EncryptedConnection(password, path));
    auto rows = db.getAllAccounts();
    db.closeDatabase();
    return rows;
}

TEST(LockScreenUnlock, BlankTextIsRefusedWithAMessageAndOpensNothing) {
    const std::string dir = test::makeTempDir("lock");
    {
        // A first run with a real password makes this file, so the first case below finds books
        // while the second finds none.
        Harness existing(dir + "/existing.sqlite");
        LockScreenState first(existing.services());
        existing.unlock(first, "pw");
    }
    struct Case {
        const char* file;
        bool firstRun;
        const char* message;
    };
    const Case cases[] = {
        {"existing.sqlite", false, kEmptyPasswordMessage},
        {"new.sqlite", true, kEmptyNewPasswordMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Harness h(dir + "/" + c.file);
        LockScreenState state(h.services());
        EXPECT_EQ(state.firstRun(), c.firstRun);
        // One state takes all three texts in turn. Each is empty once trimmed, and its
        // confirmation is the same text, so the message must be the one for a blank, not for a
        // mismatch.
        for (const char* typed : {"", "   ", "\t \n"}) {
            h.unlock(state, typed);
            EXPECT_EQ(state.unlockError(), std::optional<std::string>(c.message)) << "[" << typed << "]";
        }
        EXPECT_EQ(h.probes, 0);
        EXPECT_FALSE(state.isUnlocking());
        EXPECT_FALSE(h.stored);
    }
    EXPECT_FALSE(g_file_test((dir + "/new.sqlite").c_str(), G_FILE_TEST_EXISTS)) << "no books made of a blank";
}

TEST(LockScreenUnlock, FirstRunAsksForThePasswordTwiceAndRefusesTwoDifferentTexts) {
    Harness h(test::makeTempDir("lock") + "/books.sqlite");
    LockScreenState state(h.services());
    ASSERT_TRUE(state.firstRun());

    // Blanks around either text are trimmed before they are compared; anything else differs.
    for (const char* confirmed : {"open sesamE", "open sesam", "", "open  sesame"}) {
        // Each of the four still differs from "open sesame" after trimming: by case, by a missing
        // letter, by being empty, by a second blank inside. An empty confirmation thus counts as a
        // mismatch, not as a blank password.
        SCOPED_TRACE(confirmed);
        h.unlock(state, " open sesame", std::string(confirmed));
        EXPECT_EQ(state.unlockError(), std::optional<std::string>(kPasswordMismatchMessage));
        EXPECT_EQ(state.passwordText(), "") << "both fields are typed again";
        EXPECT_EQ(state.confirmText(), "");
    }
    EXPECT_EQ(h.probes, 0);
    EXPECT_FALSE(h.stored);
    EXPECT_FALSE(g_file_test(h.path.c_str(), G_FILE_TEST_EXISTS)) << "no books keyed with a typo";

    // Trimmed, both texts are "open sesame", and the same state accepts them after four refusals.
    h.unlock(state, " open sesame", std::string("open sesame\t"));
    EXPECT_FALSE(state.unlockError());
    EXPECT_EQ(h.stored, std::optional<std::string>("open sesame"));
    // New books come with five accounts, though the test adds none.
    EXPECT_EQ(accountsOf(h.path, "open sesame").size(), 5u);

    // Once books exist the password is asked for once.
    LockScreenState next(h.services());
    EXPECT_FALSE(next.firstRun());
    h.unlock(next, "open sesame", std::string("never compared"));
    EXPECT_FALSE(next.unlockError());
}

TEST(LockScreenUnlock, FirstPasswordCreatesEncryptedBooksKeyedWithTheTrimmedText) {
    Harness h(test::makeTempDir("lock") + "/books.sqlite");
    LockScreenState state(h.services());
    h.unlock(state, "  open sesame \t");

    ASSERT_EQ(h.stored, std::optional<std::string>("open sesame"));
    EXPECT_FALSE(state.isUnlocking());
    EXPECT_FALSE(state.unlockError());
    const std::string header = test::readFile(h.path).substr(0, 16);
    // An unencrypted SQLite file begins with these 16 bytes: 15 characters and a zero. The length
    // is given because the string would otherwise stop at the zero.
    EXPECT_NE(header, std::string("SQLite format 3\0", 16)) << "the books must be encrypted";

    // The probe closed its connection: the file opens again with the trimmed password only.
    const auto accounts = accountsOf(h.path, "open sesame");
    int rootCount = 0;
    for (const auto& a : accounts) rootCount += a.isRoot ? 1 : 0;
    EXPECT_EQ(rootCount, 5);
    EXPECT_THROW(accountsOf(h.path, "  open sesame \t"), Error);
}

TEST(LockScreenUnlock, WrongPasswordShowsTheMessageLogsWithoutThePasswordThenTheRightOneOpens) {
    Harness h(test::makeTempDir("lock") + "/books.sqlite");
    {
        LockScreenState first(h.services());
        h.unlock(first, "correct horse");
    }
    // The first run left its password here; it is cleared so that the check below sees only the
    // wrong attempt.
    h.stored.reset();

    LockScreenState state(h.services());
    // Capturing starts after the books are made, so the one line expected below belongs to the
    // refused attempt.
    LogCapture log;
    h.unlock(state, "wrong battery");
    EXPECT_EQ(state.unlockError(), std::optional<std::string>(kIncorrectPasswordMessage));
    EXPECT_FALSE(state.isUnlocking());
    EXPECT_FALSE(h.stored) << "an unproved password is never handed on";
    EXPECT_EQ(state.passwordText(), "") << "a failed attempt clears the field";
    ASSERT_EQ(log.lines().size(), 1u);
    // A reverse search from position 0 can match only at the start, so a result of 0 means the
    // line has this prefix.
    EXPECT_EQ(log.lines()[0].rfind("[LockScreen] Password validation failed: ", 0), 0u) << log.lines()[0];
    EXPECT_EQ(log.lines()[0].find("wrong battery"), std::string::npos);

    // The next attempt clears the error as it starts.
    std::vector<std::pair<bool, bool>> seen;  // (isUnlocking, has error) at each change
    state.signalChanged().connect([&] { seen.emplace_back(state.isUnlocking(), state.unlockError().has_value()); });
    h.unlock(state, "correct horse");
    // One change as the attempt starts, with the old error already gone, and one as it ends. The
    // handler is connected before unlock() sets the texts, so this also shows that setting them
    // signals nothing.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(true, false));
    EXPECT_EQ(seen[1], std::make_pair(false, false));
    EXPECT_EQ(h.stored, std::optional<std::string>("correct horse"));
}

TEST(LockScreenUnlock, AnUnlockDerivesTheKeyOnceAndARefusedPasswordLeavesTheFileAsItWas) {
    Harness h(test::makeTempDir("lock") + "/books.sqlite");
    {
        LockScreenState first(h.services());
        h.unlock(first, "first run");
        accountsOf(h.path, "first run");  // the program's books take the connection over
    }
    // Read once the books are closed, so a later difference can only come from the refused
    // attempt.
    const std::string before = test::readFile(h.path);
    LockScreenState state(h.services());
    h.unlock(state, "not it");
    EXPECT_TRUE(state.unlockError());
    EXPECT_EQ(test::readFile(h.path), before) << "a refused password changes nothing";

    // Taken after the refused attempt, whose own key derivation is thus left out. Unlocking and
    // then opening the books must together add one, not two.
    const std::uint64_t keyings = store::keyDerivationCount();
    h.unlock(state, "first run");
    EXPECT_EQ(accountsOf(h.path, "first run").size(), 5u);
    EXPECT_EQ(store::keyDerivationCount(), keyings + 1) << "the probe's key serves the books too";
}

TEST(LockScreenUnlock, EachKindOfOpeningFailureIsToldAsItIs) {
    struct Case {
        const char* name;
        // Makes the books file at the path with the password "pw".
        std::function<void(const std::string&)> make;
        // Compared as a prefix of the message, so the text may go on after it.
        std::string shown;
    };
    // Makes sound books with the password "pw", then runs one statement on them. SQLite refuses
    // edits to sqlite_master unless writable_schema is on, which the damaged case needs.
    auto keyed = [](const std::string& path, const std::string& statement) {
        store::BooksDatabase db(store::EncryptedConnection("pw", path));
        db.getAllAccounts();
        db.customStatement("PRAGMA writable_schema = ON", {}, {});
        db.customStatement(statement, {}, {});
        db.closeDatabase();
    };
    const std::vector<Case> cases{
        // Bytes that no key opens cannot be told from a wrong key.
        {"random bytes", [](const std::string& p) { test::writeFile(p, std::string(8192, 'x')); },
         kIncorrectPasswordMessage},
        {"newer books", [&](const std::string& p) { keyed(p, "PRAGMA user_version = " + std::to_string(store::BooksDatabase::kSchemaVersion + 1)); },
         "These books were written by a newer version of Kebro."},
        {"damaged inside",
         [&](const std::string& p) {
             // The broken text is stored without being parsed. It fails when a later connection
             // reads the schema, after the key has proved right, so the message must not blame the
             // password.
             keyed(p, "UPDATE sqlite_master SET sql = 'CREATE TABLE payee_rules(' WHERE name = 'payee_rules'");
         },
         std::string(kBooksNotOpenedPrefix) + "malformed database schema (payee_rules)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(test::makeTempDir("lock") + "/books.sqlite");
        c.make(h.path);
        const std::string before = test::readFile(h.path);
        LockScreenState state(h.services());
        h.unlock(state, "pw");
        // Stops this test if there is no error, because the next line dereferences it.
        ASSERT_TRUE(state.unlockError());
        EXPECT_EQ(state.unlockError()->rfind(c.shown, 0), 0u) << *state.unlockError();
        EXPECT_FALSE(h.stored);
        EXPECT_EQ(test::readFile(h.path), before) << "a file that did not open is left untouched";
    }
}

TEST(LockScreenUnlock, SecondSubmissionWhileUnlockingIsIgnored) {
    Harness h(test::makeTempDir("lock") + "/books.sqlite");
    LockScreenServices services = h.services();
    // Holds the unlock in a 50 ms pause before the probe, so that the second submission arrives in
    // the middle of it. The time is a parameter because the inner lambda is gone once the call
    // returns, while the coroutine's frame keeps its own copy.
    services.waitForRedraw = [] { return [](int ms) -> Task<void> { co_await sleepMs(ms); }(50); };
    LockScreenState state(std::move(services));
    state.setPasswordText("pw");
    state.setConfirmText("pw");
    // Runs as far as the pause before returning, so the state is already unlocking on the next
    // line.
    start(state.unlockDatabase());
    EXPECT_TRUE(state.isUnlocking());
    start(state.unlockDatabase());
    ASSERT_TRUE(runLoopUntil([&] { return !state.isUnlocking(); }, 30000));
    // Two submissions but a single probe: the second ended without opening anything.
    EXPECT_EQ(h.probes, 1);
    EXPECT_EQ(h.stored, std::optional<std::string>("pw"));
}

TEST(LockScreenUnlock, ScreenGoneBeforeTheProbeStopsQuietly) {
    Harness h(test::makeTempDir("lock") + "/books.sqlite");
    LockScreenServices services = h.services();
    services.waitForRedraw = [] { return [](int ms) -> Task<void> { co_await sleepMs(ms); }(30); };
    // Kept on the heap so that the test can destroy it while its coroutine is suspended.
    auto state = std::make_unique<LockScreenState>(std::move(services));
    state->setPasswordText("pw");
    state->setConfirmText("pw");
    start(state->unlockDatabase());
    // The unlock is still in its 30 ms pause here. When it resumes it must neither touch the state
    // nor go on to the probe.
    state.reset();
    // Runs well past the pause, so that an unlock that went on would show in the checks below.
    test::runLoopFor(100);
    EXPECT_EQ(h.probes, 0);
    EXPECT_FALSE(h.stored);
}

}  // namespace
}  // namespace kebro::shell
