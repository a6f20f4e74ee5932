#include "shell/lock/lock_screen.h"

#include <gtest/gtest.h>

#include "store/books_database.h"
#include "support/gtk_test_support.h"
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
    test::runLoopFor(300);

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
    EXPECT_FALSE(screen.passwordField().has_focus()) << "the field does not take the focus by itself";
    EXPECT_FALSE(screen.errorLabel().get_visible());

    screen.passwordField().set_text("wrong one");
    screen.passwordField().activate();  // Enter submits
    ASSERT_TRUE(runLoopUntil([&] { return screen.errorLabel().get_visible(); }, 10000));
    EXPECT_EQ(screen.errorLabel().get_text(), "Incorrect master password. Please try again.");
    EXPECT_FALSE(stored);
    EXPECT_FALSE(screen.passwordField().get_visibility());
    EXPECT_EQ(screen.passwordField().get_invisible_char(), U'•');

    test::clickOn(screen.visibilityButton());
    EXPECT_TRUE(screen.passwordField().get_visibility());
    EXPECT_EQ(screen.visibilityButton().get_tooltip_text(), "Hide password");
    EXPECT_EQ(screen.passwordField().get_text(), "wrong one");
    EXPECT_TRUE(screen.errorLabel().get_visible());
    test::clickOn(screen.visibilityButton());
    EXPECT_FALSE(screen.passwordField().get_visibility());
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
