#include "shell/lock/lock_screen.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <vector>

#include "store/books_database.h"
#include "store/books_providers.h"
#include "support/gtk_test_support.h"
#include "widgets/theme.h"
#include "widgets/widget_providers.h"

namespace kebro::shell {
using namespace kebro::widgets;
namespace {

using test::runLoopUntil;

class LockScreenWidgetTest : public test::GtkTest {
protected:
    // Services whose probe is scripted by the test; the view supplies its own wait for the paint.
    LockScreenServices services() {
        return LockScreenServices{
            .probeBooks =
                [this](const std::string& password) {
                    ++probes;
                    if (onProbe) onProbe();
                    if (password != "right") throw store::WrongKeyError("file is not a database");
                },
            .storePassword = [this](const std::string& password) { stored = password; },
            .waitForRedraw = nullptr,
        };
    }

    ProviderScope scope;
    test::ShownWindow shown;
    int probes = 0;
    std::function<void()> onProbe;
    std::optional<std::string> stored;
};

// Where `shifted` (each byte one above the text sought, so that the test holds no copy of the text)
// lies in the process's writable memory outside the pages left out of core dumps: "<mapping> +offset".
std::vector<std::string> copiesInOrdinaryMemory(const std::string& shifted) {
    struct Range {
        std::uintptr_t begin, end;
        std::string name;
        bool dontDump;
    };
    std::vector<Range> ranges;
    {
        std::ifstream smaps("/proc/self/smaps");
        std::string line;
        // Whether the mapping the lines under its header describe is one of `ranges`.
        bool kept = false;
        while (std::getline(smaps, line)) {
            std::uintptr_t begin = 0, end = 0;
            char perms[5] = {};
            if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &begin, &end, perms) == 3) {
                const std::size_t path = line.find_first_of("/[");
                kept = perms[0] == 'r' && perms[1] == 'w';
                if (kept)
                    ranges.push_back({begin, end, path == std::string::npos ? "anonymous" : line.substr(path), false});
            } else if (kept && line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" dd ") != std::string::npos) {
                ranges.back().dontDump = true;
            }
        }
    }
    std::vector<std::string> found;
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    // Read in pieces that overlap by the text's length, so that none is missed across a boundary.
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<unsigned char> buffer(kPiece);
    const std::uintptr_t own = reinterpret_cast<std::uintptr_t>(buffer.data());
    for (const Range& r : ranges) {
        if (r.dontDump) continue;
        for (std::uintptr_t at = r.begin; at < r.end; at += kPiece - shifted.size()) {
            const ssize_t n = ::pread(mem, buffer.data(), std::min<std::uintptr_t>(kPiece, r.end - at), off_t(at));
            if (n <= 0) break;
            for (ssize_t i = 0; i + ssize_t(shifted.size()) <= n; ++i) {
                std::size_t j = 0;
                while (j < shifted.size() && static_cast<unsigned char>(buffer[i + j] + 1) ==
                                                 static_cast<unsigned char>(shifted[j]))
                    ++j;
                const std::uintptr_t address = at + std::uintptr_t(i);
                // What this scan read into its own buffer is no copy.
                if (j == shifted.size() && (address < own || address >= own + kPiece)) {
                    char where[64];
                    std::snprintf(where, sizeof where, " +0x%zx", std::size_t(address - r.begin));
                    found.push_back(r.name + where);
                }
            }
            if (at + kPiece >= r.end) break;
        }
    }
    ::close(mem);
    return found;
}

// With the books open after a first run typed key by key, the master password lies only in memory
// left out of core dumps: no copy made on the way (the fields' text, the key statement, the digest
// that matches the probe's connection) is left in ordinary memory, used or freed.
TEST_F(LockScreenWidgetTest, AfterAnUnlockThePasswordIsNowhereButInPagesLeftOutOfDumps) {
    // Above a short string's own room, so that every copy of it is on the heap.
    const std::string shifted = "tfdsfu2ipstf4tubqmf8xbufs";
    {
        LockScreen screen(scope, defaultLockScreenServices());
        shown.show(screen);
        ASSERT_TRUE(screen.state().firstRun()) << "the books are made on the way";
        // Typed in the field, then again in its confirmation.
        for (Gtk::Entry* field : {&screen.passwordField(), &screen.confirmField()}) {
            ASSERT_EQ(shown.window.get_focus(), field);
            for (const char c : shifted)
                test::pressKey(shown.window, gdk_unicode_to_keyval(guint32(c - 1)), GdkModifierType(0));
            shown.settle(50);
            ASSERT_EQ(field->get_text_length(), shifted.size());
            test::pressKey(shown.window, GDK_KEY_Tab, GdkModifierType(0));
            shown.settle(50);
        }
        screen.unlockButton().clicked();
        ASSERT_TRUE(runLoopUntil([&] { return appScope().read(store::databasePasswordProvider).has_value(); }, 20000));
        ASSERT_TRUE(runLoopUntil([&] { return !screen.state().isUnlocking(); }));
        shown.window.remove();
    }
    shown.settle(50);
    // As the main screen does next.
    appScope().read(store::databaseProvider).getAllAccounts();
    EXPECT_EQ(copiesInOrdinaryMemory(shifted), std::vector<std::string>{});
    // A freed copy loses its first bytes to the allocator's own use; its tail is found all the same.
    EXPECT_EQ(copiesInOrdinaryMemory(shifted.substr(shifted.size() - 12)), std::vector<std::string>{});
}

TEST_F(LockScreenWidgetTest, BooksOpenInAnotherProgramOfferOnlyToCloseAndPutBackBooksAreTold) {
    LockScreenServices elsewhere = services();
    std::optional<int> exited;
    elsewhere.booksOpenElsewhere = [] { return true; };
    elsewhere.recoverBooks = [] { return std::optional<std::string>("never asked"); };
    elsewhere.exitProgram = [&](int status) { exited = status; };
    {
        LockScreen screen(scope, std::move(elsewhere));
        shown.show(screen);
        EXPECT_EQ(screen.noticeLabel().get_text(), kBooksOpenElsewhereNotice);
        EXPECT_TRUE(screen.noticeLabel().get_mapped());
        EXPECT_FALSE(screen.passwordField().get_mapped()) << "no password is asked for books that cannot be opened";
        screen.unlockButton().clicked();
        EXPECT_EQ(exited, std::optional<int>(0));
        EXPECT_EQ(probes, 0);
    }

    LockScreenServices recovered = services();
    recovered.booksOpenElsewhere = [] { return false; };
    recovered.recoverBooks = [] {
        return std::optional<std::string>("A restore was interrupted: the books from before it were put back.");
    };
    LockScreen screen(scope, std::move(recovered));
    shown.show(screen);
    EXPECT_EQ(screen.noticeLabel().get_text(), "A restore was interrupted: the books from before it were put back.");
    EXPECT_TRUE(screen.passwordField().get_mapped());
    screen.passwordField().set_text("right");
    screen.unlockButton().clicked();
    ASSERT_TRUE(runLoopUntil([&] { return stored.has_value(); }));
}

TEST_F(LockScreenWidgetTest, SpinnerIsPaintedBeforeTheProbeAndEnterIsIgnoredMeanwhile) {
    LockScreen screen(scope, services());
    shown.show(screen);
    int spinnerPaints = 0;
    screen.spinner().signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            ++spinnerPaints;
            return false;
        },
        false);
    bool spinnerShownAtProbe = false;
    bool buttonEnabledAtProbe = true;
    int paintsAtProbe = 0;
    onProbe = [&] {
        spinnerShownAtProbe = screen.spinner().get_mapped();
        buttonEnabledAtProbe = screen.unlockButton().get_sensitive();
        paintsAtProbe = spinnerPaints;
    };

    screen.passwordField().set_text("  right  ");
    screen.unlockButton().clicked();
    // Enter (and another press) while the test open is under way starts nothing.
    screen.passwordField().activate();
    screen.unlockButton().clicked();
    ASSERT_TRUE(runLoopUntil([&] { return stored.has_value(); }, 10000));
    ASSERT_TRUE(runLoopUntil([&] { return !screen.state().isUnlocking(); }));

    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(spinnerShownAtProbe);
    EXPECT_FALSE(buttonEnabledAtProbe);
    EXPECT_GT(paintsAtProbe, 0) << "the spinner must be on screen before the blocking probe runs";
    EXPECT_EQ(*stored, "right");
    EXPECT_TRUE(screen.unlockButton().get_sensitive());
    EXPECT_FALSE(screen.spinner().get_visible());
}

TEST_F(LockScreenWidgetTest, FailureShowsTheErrorAndTheEyeKeepsTextAndError) {
    LockScreen screen(scope, services());
    shown.show(screen);
    EXPECT_EQ(shown.window.get_focus(), &screen.passwordField()) << "typing goes to the password at once";
    EXPECT_FALSE(screen.errorLabel().get_visible());

    screen.passwordField().set_text("wrong one");
    screen.passwordField().activate();  // Enter submits
    ASSERT_TRUE(runLoopUntil([&] { return screen.errorLabel().get_visible(); }, 10000));
    EXPECT_EQ(screen.errorLabel().get_text(), "Incorrect master password. Please try again.");
    EXPECT_FALSE(stored);
    EXPECT_EQ(screen.passwordField().get_text(), "") << "a failed attempt clears the field";
    EXPECT_FALSE(screen.passwordField().get_visibility());
    EXPECT_EQ(screen.passwordField().get_invisible_char(), U'•');

    screen.passwordField().set_text("wrong one");
    test::clickOn(screen.visibilityButton());
    EXPECT_TRUE(screen.passwordField().get_visibility());
    EXPECT_EQ(screen.visibilityButton().get_tooltip_text(), "Hide password");
    EXPECT_EQ(screen.passwordField().get_text(), "wrong one");
    EXPECT_TRUE(screen.errorLabel().get_visible());
    test::clickOn(screen.visibilityButton());
    EXPECT_FALSE(screen.passwordField().get_visibility());
}

// The screen comes up in a window whose keyboard already sits in another field (as when the books
// are locked again over the main screen): GTK's default focus does nothing there, so the screen
// must take the keyboard to its password field itself.
TEST_F(LockScreenWidgetTest, ShownWhereAnotherFieldHadTheKeyboardTheFieldTakesIt) {
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
    Gtk::Entry elsewhere;
    box.pack_start(elsewhere, Gtk::PACK_SHRINK);
    shown.show(box);
    elsewhere.grab_focus();
    ASSERT_EQ(shown.window.get_focus(), &elsewhere);

    for (const bool booksExist : {true, false}) {
        LockScreenServices given = services();
        given.booksExist = [booksExist] { return booksExist; };
        LockScreen screen(scope, std::move(given));
        box.pack_start(screen, Gtk::PACK_EXPAND_WIDGET);
        screen.show();
        ASSERT_TRUE(runLoopUntil([&] { return screen.passwordField().get_mapped(); }, 5000));
        shown.settle();
        EXPECT_EQ(shown.window.get_focus(), &screen.passwordField()) << "books exist: " << booksExist;
        box.remove(screen);
        elsewhere.grab_focus();
    }
}

TEST_F(LockScreenWidgetTest, AnEmptyFieldIsToldAndTheFirstRunAsksTwice) {
    {
        LockScreen screen(scope, services());
        shown.show(screen);
        EXPECT_FALSE(screen.confirmField().get_mapped()) << "books that exist are unlocked with one field";
        test::clickOn(screen.unlockButton());
        EXPECT_EQ(screen.errorLabel().get_text(), kEmptyPasswordMessage);
        EXPECT_EQ(shown.window.get_focus(), &screen.passwordField()) << "the keyboard is back in the field";
        EXPECT_TRUE(screen.errorLabel().get_mapped());
        EXPECT_EQ(probes, 0);
    }

    LockScreenServices fresh = services();
    fresh.booksExist = [] { return false; };
    LockScreen screen(scope, std::move(fresh));
    shown.show(screen);
    EXPECT_EQ(shown.window.get_focus(), &screen.passwordField()) << "the first of the two fields has the keyboard";
    EXPECT_EQ(screen.titleLabel().get_text(), "Create Your Database");
    EXPECT_EQ(screen.unlockButton().get_accessible()->get_name(), "Create Database");
    ASSERT_TRUE(screen.confirmField().get_mapped());
    EXPECT_EQ(screen.confirmField().get_accessible()->get_name(), "Confirm Master Password");
    EXPECT_FALSE(screen.confirmField().get_visibility());

    // Enter in the first field leads on to the second; a different text there is refused and
    // both fields are emptied.
    screen.passwordField().set_text("right");
    screen.passwordField().activate();
    EXPECT_TRUE(screen.confirmField().has_focus());
    EXPECT_EQ(probes, 0);
    screen.confirmField().set_text("rihgt");
    screen.confirmField().activate();
    EXPECT_EQ(screen.errorLabel().get_text(), kPasswordMismatchMessage);
    EXPECT_EQ(screen.passwordField().get_text(), "");
    EXPECT_EQ(screen.confirmField().get_text(), "");
    EXPECT_EQ(probes, 0);
    {
        ThemeController theme;
        for (const bool dark : {false, true}) {
            theme.setDark(dark);
            scope.set(darkModeProvider, dark);
            test::screenshot(shown.window, std::string("lock-first-run-") + (dark ? "dark" : "light"));
        }
        scope.set(darkModeProvider, false);
    }

    test::clickOn(screen.visibilityButton());
    EXPECT_TRUE(screen.confirmField().get_visibility()) << "the eye shows both fields";
    screen.passwordField().set_text("right");
    screen.confirmField().set_text("right");
    screen.unlockButton().clicked();
    ASSERT_TRUE(runLoopUntil([&] { return stored.has_value(); }, 10000));
    EXPECT_EQ(*stored, "right");
}

TEST_F(LockScreenWidgetTest, OnTheFirstRunTabLeadsFromThePasswordToItsConfirmationThenTheEye) {
    LockScreenServices fresh = services();
    fresh.booksExist = [] { return false; };
    LockScreen screen(scope, std::move(fresh));
    shown.show(screen);
    ASSERT_EQ(shown.window.get_focus(), &screen.passwordField());
    const auto focusAfter = [&](guint key, GdkModifierType modifiers) {
        test::pressKey(shown.window, key, modifiers);
        shown.settle(50);
        return shown.window.get_focus();
    };
    const std::vector<Gtk::Widget*> order{&screen.confirmField(), &screen.visibilityButton(), &screen.unlockButton()};
    std::vector<Gtk::Widget*> forward, back;
    for (std::size_t i = 0; i < order.size(); ++i) forward.push_back(focusAfter(GDK_KEY_Tab, GdkModifierType(0)));
    for (std::size_t i = 0; i < order.size(); ++i) back.push_back(focusAfter(GDK_KEY_Tab, GDK_SHIFT_MASK));
    EXPECT_EQ(forward, order);
    EXPECT_EQ(back, (std::vector<Gtk::Widget*>{&screen.visibilityButton(), &screen.confirmField(), &screen.passwordField()}));

    // What is typed after the Tab lands in the confirmation.
    test::pressKey(shown.window, GDK_KEY_a, GdkModifierType(0));
    ASSERT_EQ(focusAfter(GDK_KEY_Tab, GdkModifierType(0)), &screen.confirmField());
    test::pressKey(shown.window, GDK_KEY_a, GdkModifierType(0));
    shown.settle(50);
    EXPECT_EQ(screen.passwordField().get_text(), "a");
    EXPECT_EQ(screen.confirmField().get_text(), "a");
}

TEST_F(LockScreenWidgetTest, ThemeButtonFlipsDarkModeAndItsTooltip) {
    LockScreen screen(scope, services());
    shown.show(screen);
    EXPECT_EQ(screen.themeButton().get_tooltip_text(), "Switch to Dark Mode");
    test::clickOn(screen.themeButton());
    EXPECT_TRUE(scope.read(darkModeProvider));
    EXPECT_EQ(screen.themeButton().get_tooltip_text(), "Switch to Light Mode");
    test::clickOn(screen.themeButton());
    EXPECT_FALSE(scope.read(darkModeProvider));
}

}  // namespace
}  // namespace kebro::shell
