#include "shell/lock/lock_screen_model.h"

#include <glib.h>
#include <string.h>

#include <exception>
#include <utility>

#include "platform/text.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/providers.h"
#include "platform/paths.h"
#include "platform/secret_memory.h"
#include "shell/admin/admin_context.h"
#include "shell/admin/leftovers.h"
#include "store/books_database.h"
#include "store/books_lock.h"
#include "store/books_providers.h"

namespace kebro::shell {

std::string trimPassword(std::string_view text) { return text::trimWhitespace(text); }

void probeBooksWithPassword(const std::string& password, const std::string& filePath) {
    store::BooksDatabase probe(store::EncryptedConnection(password, filePath));
    try {
        // The rows are not used: the read makes the object open, key and (when needed) create,
        // upgrade and seed the file.
        (void)probe.getAllAccounts();
    } catch (...) {
        try {
            probe.closeDatabase();
        } catch (...) {
        }
        throw;
    }
    // The books object the program makes next, on the same password, adopts the keyed connection:
    // the key is derived once per unlock.
    probe.handOverConnection();
}

LockScreenServices defaultLockScreenServices() {
    return LockScreenServices{
        .probeBooks = [](const std::string& password) { probeBooksWithPassword(password); },
        .storePassword =
            [](const std::string& password) {
                appScope().set(store::databasePasswordProvider, std::optional<std::string>(password));
                // Kept for the whole run: a core dump must not carry it.
                if (const auto& kept = appScope().read(store::databasePasswordProvider))
                    excludeFromCoreDumps(kept->data(), kept->size());
            },
        .waitForRedraw = nullptr,
        .booksOpenElsewhere = [] { return store::booksHeldElsewhere(store::booksFilePath()); },
        .recoverBooks = [] { return admin::restoreMissingBooks(paths::applicationSupportDirectory()); },
        .exitProgram = [](int status) { admin::exitProgramNow(status); },
        .booksExist = [] { return g_file_test(store::booksFilePath().c_str(), G_FILE_TEST_EXISTS) != FALSE; },
    };
}

LockScreenState::LockScreenState(LockScreenServices services) : services_(std::move(services)) {
    try {
        openElsewhere_ = services_.booksOpenElsewhere && services_.booksOpenElsewhere();
        if (openElsewhere_) {
            notice_ = kBooksOpenElsewhereNotice;
            logLine("LockScreen", kBooksOpenElsewhereNotice);
        } else {
            if (services_.recoverBooks) notice_ = services_.recoverBooks();
            // Asked after the recovery, which may have put the books back.
            firstRun_ = services_.booksExist && !services_.booksExist();
        }
    } catch (const std::exception& e) {
        // Books that could not be put back must not be replaced by new ones at the unlock: it says why.
        logLine("LockScreen", "Books check at start failed: " + describeError(e));
        unlockError_ = kBooksNotOpenedPrefix + describeError(e);
    }
}

void LockScreenState::closeProgram() {
    if (services_.exitProgram) services_.exitProgram(0);
}

namespace {

void wipe(std::string& text) {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace

LockScreenState::~LockScreenState() {
    alive_.revoke();
    clearTyped();
}

void LockScreenState::setPasswordText(std::string text) {
    wipe(passwordText_);
    passwordText_ = std::move(text);
}

void LockScreenState::setConfirmText(std::string text) {
    wipe(confirmText_);
    confirmText_ = std::move(text);
}

void LockScreenState::clearTyped() {
    wipe(passwordText_);
    wipe(confirmText_);
}

void LockScreenState::refuse(const char* message, bool clear) {
    unlockError_ = message;
    if (clear) clearTyped();
    changed_.emit();
}

void LockScreenState::togglePasswordVisibility() {
    obscurePassword_ = !obscurePassword_;
    changed_.emit();
}

Task<void> LockScreenState::unlockDatabase() {
    // The button is disabled and Enter ignored meanwhile; this keeps any other caller out too.
    if (openElsewhere_ || isUnlocking_) co_return;
    std::string password = trimPassword(passwordText_);
    if (password.empty()) {
        refuse(firstRun_ ? kEmptyNewPasswordMessage : kEmptyPasswordMessage, false);
        co_return;
    }
    if (firstRun_) {
        std::string confirmed = trimPassword(confirmText_);
        const bool same = confirmed == password;
        wipe(confirmed);
        if (!same) {
            wipe(password);
            // Which of the two holds the typo cannot be told: both are typed again.
            refuse(kPasswordMismatchMessage, true);
            co_return;
        }
    }
    isUnlocking_ = true;
    unlockError_.reset();
    changed_.emit();

    const Alive::Watch watch = alive_.watch();
    // The probe blocks the loop (key derivation, perhaps creating the books): paint the spinner first.
    if (services_.waitForRedraw) co_await services_.waitForRedraw();
    if (!watch) {
        explicit_bzero(password.data(), password.size());
        co_return;
    }

    std::optional<std::string> failure;
    // What the person is told: a wrong password only when the key did not fit, so a damaged or
    // newer file is not mistaken for a forgotten password.
    std::string shown;
    try {
        // Books gone since the start are put back rather than made anew by the probe.
        if (services_.recoverBooks)
            if (std::optional<std::string> notice = services_.recoverBooks()) notice_ = std::move(notice);
        services_.probeBooks(password);
        services_.storePassword(password);
    } catch (const store::WrongKeyError& e) {
        failure = describeError(e);
        shown = kIncorrectPasswordMessage;
    } catch (const store::NewerBooksError& e) {
        failure = describeError(e);
        shown = e.message();
    } catch (const store::BooksInUseError& e) {
        failure = describeError(e);
        shown = e.message();
    } catch (const Error& e) {
        failure = describeError(e);
        shown = kBooksNotOpenedPrefix + e.message();
    } catch (const std::exception& e) {
        failure = describeError(e);
        shown = kBooksNotOpenedPrefix + std::string(e.what());
    } catch (...) {
        failure = "Unknown error";
        shown = kBooksNotOpenedPrefix + *failure;
    }
    explicit_bzero(password.data(), password.size());

    if (failure) {
        logLine("LockScreen", "Password validation failed: " + *failure);
        if (watch) {
            unlockError_ = shown;
            // The next attempt starts from an empty field rather than from a text that failed.
            clearTyped();
        }
    }
    if (watch) {
        isUnlocking_ = false;
        changed_.emit();
    }
}

}  // namespace kebro::shell
