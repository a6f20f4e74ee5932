#pragma once
// The lock screen's state and its one action, unlockDatabase: the typed password, trimmed, is
// proved by opening the books with it once on a separate probe object (which creates, upgrades and
// seeds the books when needed) and closing that object again; only then is the password handed to
// the rest of the program. On the first run no books exist yet, so the first password submitted
// becomes their key: it is asked for twice there, since a typo in a password nobody can recover
// would lock the person out of everything they then enter.
//
// States:
//   idle ──unlockDatabase (non-blank text; on the first run both fields alike)──▶ unlocking
//   unlocking ──probe ok──▶ unlocked (password stored)
//   unlocking ──probe fails──▶ idle with unlockError set and the typed text cleared
//   idle ──unlockDatabase (blank text, or two different texts on the first run)──▶ idle with
//          unlockError set (a mismatch clears both fields)
// While unlocking a second submission is ignored. The password never reaches a log line or the
// error text.
//
// Made once per start: when another program already has these books open, the state says so and
// offers only to close; otherwise books a crashed restore left missing are put back first, and the
// notice tells what was done.
//
// What it does not do: it draws nothing and knows no widget. The view mirrors the field's text into
// it, renders it after each change and lends it a way to wait until the spinner is painted.
#include <sigc++/sigc++.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/alive.h"
#include "platform/async/task.h"

namespace kebro::shell {

inline constexpr const char* kIncorrectPasswordMessage = "Incorrect master password. Please try again.";
inline constexpr const char* kEmptyPasswordMessage = "Please enter your master password.";
inline constexpr const char* kEmptyNewPasswordMessage = "Please enter a master password.";
inline constexpr const char* kPasswordMismatchMessage =
    "The passwords do not match. Please enter the same password in both fields.";
// Put before the reason when the books failed to open for anything but a wrong password.
inline constexpr const char* kBooksNotOpenedPrefix = "The books could not be opened: ";
// Shown by a second program started on books another one has open.
inline constexpr const char* kBooksOpenElsewhereNotice =
    "Kebro is already open with these books. Use the window that is open, or close it and start Kebro again.";

// What the lock screen needs from the rest of the program; each has a real default.
struct LockScreenServices {
    // Opens the books with the password once and closes them again; throws when they do not open.
    std::function<void(const std::string& password)> probeBooks;
    // Hands the proved password to the program (the root then shows the main screen).
    std::function<void(const std::string& password)> storePassword;
    // Completes once the screen has been painted in its unlocking look; none: go on at once.
    std::function<Task<void>()> waitForRedraw;
    // Whether another program has these books open; none: never.
    std::function<bool()> booksOpenElsewhere;
    // Puts back books a crashed restore left missing; answers what to tell. None: nothing to do.
    std::function<std::optional<std::string>()> recoverBooks;
    // Ends the program (the "Close" of a second program on the same books).
    std::function<void(int)> exitProgram;
    // Whether a books file exists yet; none: it does (the password is asked for once).
    std::function<bool()> booksExist;
};

// The probe of the real books file (or of `filePath` when given): a separate books object on a new
// keyed connection reads every account once, then is closed, also when the read failed (a failing
// close is ignored then). Throws what the read throws. After a successful read its keyed connection
// is handed over to the books object made next on the same password.
void probeBooksWithPassword(const std::string& password, const std::string& filePath = {});

// The services that work on the real books and databasePasswordProvider of appScope().
LockScreenServices defaultLockScreenServices();

// The text with leading and trailing white space (Unicode blanks included) removed.
std::string trimPassword(std::string_view text);

class LockScreenState {
public:
    explicit LockScreenState(LockScreenServices services = defaultLockScreenServices());
    LockScreenState(const LockScreenState&) = delete;
    LockScreenState& operator=(const LockScreenState&) = delete;
    ~LockScreenState();

    // The text of the password field, as typed.
    const std::string& passwordText() const { return passwordText_; }
    void setPasswordText(std::string text);
    // The text of the confirmation field, asked for on the first run only.
    const std::string& confirmText() const { return confirmText_; }
    void setConfirmText(std::string text);
    // No books exist yet: the password typed creates them and is typed twice.
    bool firstRun() const { return firstRun_; }

    bool obscurePassword() const { return obscurePassword_; }
    bool isUnlocking() const { return isUnlocking_; }
    const std::optional<std::string>& unlockError() const { return unlockError_; }
    // What the person is told before unlocking (books put back, books open elsewhere), if anything.
    const std::optional<std::string>& notice() const { return notice_; }
    // Another program has these books open: this one offers only to close.
    bool booksOpenElsewhere() const { return openElsewhere_; }
    // Ends the program; for the "Close" offered when the books are open elsewhere.
    void closeProgram();

    void togglePasswordVisibility();
    // The screen's action; see the header comment. Never throws.
    Task<void> unlockDatabase();

    // Emitted after every change the view shows (not after a change of the typed text by the view;
    // a refused or failed submission clears the typed text and emits).
    sigc::signal<void()>& signalChanged() { return changed_; }
    // The screen is going away: unlocks still running stop quietly at their next step.
    void dispose() { alive_.revoke(); }

private:
    // Shows `message` and clears the typed text, without any attempt to open the books.
    void refuse(const char* message, bool clearTyped);
    void clearTyped();

    LockScreenServices services_;
    std::string passwordText_;
    std::string confirmText_;
    bool firstRun_ = false;
    bool obscurePassword_ = true;
    bool isUnlocking_ = false;
    std::optional<std::string> unlockError_;
    std::optional<std::string> notice_;
    bool openElsewhere_ = false;
    sigc::signal<void()> changed_;
    Alive alive_;
};

}  // namespace kebro::shell
