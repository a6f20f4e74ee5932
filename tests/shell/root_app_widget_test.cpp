#include "shell/app/root_app.h"

#include <gtest/gtest.h>

#include "support/gtk_test_support.h"
#include "widgets/widget_providers.h"

namespace kebro::shell {
using namespace kebro::widgets;
namespace {

using test::runLoopUntil;

class RootAppTest : public test::GtkTest {
protected:
    HomeScreens countingScreens() {
        return HomeScreens{
            .lockScreen =
                [this] {
                    ++lockBuilt;
                    auto w = std::make_unique<Gtk::Label>("Database Locked");
                    w->set_name("lock-screen");
                    return std::unique_ptr<Gtk::Widget>(std::move(w));
                },
            .mainScreen =
                [this] {
                    ++mainBuilt;
                    auto w = std::make_unique<Gtk::Label>("Main");
                    w->set_name("main-screen");
                    return std::unique_ptr<Gtk::Widget>(std::move(w));
                },
        };
    }

    // Belongs to the fixture, so it outlives the RootApp that each test body creates on its stack.
    ProviderScope scope;
    const PasswordProvider password{std::nullopt};
    int lockBuilt = 0;
    int mainBuilt = 0;
};

TEST_F(RootAppTest, ShowsTheLockScreenUntilThePasswordIsSetThenTheMainScreenOnce) {
    test::ShownWindow shown;
    RootApp root(scope, password, countingScreens());
    shown.show(root);
    ASSERT_NE(root.modalHost().home(), nullptr);
    EXPECT_EQ(root.modalHost().home()->get_name(), "lock-screen");
    EXPECT_FALSE(root.showsMainScreen());

    scope.set(password, std::optional<std::string>("correct horse"));
    // The switch waits for the loop, so the lock screen's handler that stored the password returns
    // before that screen goes.
    EXPECT_EQ(root.modalHost().home()->get_name(), "lock-screen");
    ASSERT_TRUE(runLoopUntil([&] { return root.showsMainScreen(); }, 10000));
    EXPECT_EQ(root.modalHost().home()->get_name(), "main-screen");

    // A later password change must rebuild neither screen, so both counts are still 1 after the
    // loop settles.
    scope.set(password, std::optional<std::string>("another"));
    shown.settle();
    EXPECT_EQ(lockBuilt, 1);
    EXPECT_EQ(mainBuilt, 1);
}

TEST_F(RootAppTest, StartsLightWithNoClosedYearAndFollowsDarkMode) {
    EXPECT_FALSE(scope.read(darkModeProvider));
    EXPECT_FALSE(scope.read(closedBooksYearProvider).has_value());

    test::ShownWindow shown;
    RootApp root(scope, password, countingScreens());
    shown.show(root);
    EXPECT_TRUE(runLoopUntil([&] { return test::backgroundHex(root) == "#F8FAFC"; }, 10000)) << test::backgroundHex(root);

    // The theme changes while a dialog is open, so the window holds more than its home screen at
    // that moment.
    auto route = root.modalHost().present(std::make_unique<Gtk::Label>("open dialog"), ModalOptions{});
    scope.set(darkModeProvider, true);
    // The theme object flips within the set call; the painted background needs turns of the loop,
    // hence the polling around it.
    EXPECT_TRUE(root.theme().isDark());
    EXPECT_TRUE(runLoopUntil([&] { return test::backgroundHex(root) == "#09090B"; }, 10000)) << test::backgroundHex(root);
    scope.set(darkModeProvider, false);
    EXPECT_TRUE(runLoopUntil([&] { return test::backgroundHex(root) == "#F8FAFC"; }, 10000)) << test::backgroundHex(root);
    route->close();
}

}  // namespace
}  // namespace kebro::shell
