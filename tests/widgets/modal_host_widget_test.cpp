/*
 * Exercises the host that stacks dialogs over a home widget, using simulated clicks and keys on a
 * shown window. present() puts a card on top and returns a route that tells whether the dialog is
 * open and what it answered, while showDialog() hands the answer to a waiting coroutine. The tests
 * settle the window before they send input, since a dialog has to be laid out before a click can
 * find it. Timed messages and the restyling of an open dialog are checked on the same host.
 */
#include "widgets/modal_host.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/async/task.h"
#include "support/gtk_test_support.h"
#include "widgets/movable_panel.h"
#include "widgets/theme.h"

namespace kebro::widgets {
namespace {

using test::runLoopFor;
using test::runLoopUntil;

// A small dialog card with a button that answers "ok".
std::unique_ptr<Gtk::Widget> makeCard(Gtk::Button** button = nullptr) {
    auto card = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    card->get_style_context()->add_class("kebro-dialog");
    card->set_size_request(300, 200);
    auto* ok = Gtk::manage(new Gtk::Button("OK"));
    ok->set_name("ok");
    // The handler keeps a plain pointer because ownership of the card moves on to the caller. The
    // button is a child of the card, so the handler cannot outlive what it points to.
    Gtk::Box* raw = card.get();
    ok->signal_clicked().connect([raw] { ModalHost::closeDialogOf(*raw, std::any(std::string("ok"))); });
    card->pack_end(*ok, false, false);
    card->show_all();
    // The card owns the button, so the pointer handed out is good only while the card lives.
    if (button != nullptr) *button = ok;
    return card;
}

class ModalHostTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        home.set_name("home");
        host.setHome(home);
        shown.show(host);
    }

    // Members are destroyed in reverse order: the label, then the host, then the window. Each
    // widget thus goes before the container that holds it.
    test::ShownWindow shown;
    ModalHost host;
    Gtk::Label home{"home"};
};

TEST_F(ModalHostTest, TapOnTheScrimClosesOnlyDialogsThatAllowIt) {
    for (bool dismissible : {true, false}) {
        auto route = host.present(makeCard(), ModalOptions{dismissible, "dialog"});
        shown.settle();
        test::clickAt(shown.window, 10, 10);  // far outside the centred card
        EXPECT_EQ(route->isOpen(), !dismissible) << "dismissible: " << dismissible;
        // Closes the dialog that ignored the click. In the dismissible round the route is closed
        // already, and a second close() must do no harm to the count checked below.
        route->close();
    }
    EXPECT_EQ(host.openCount(), 0u);
}

TEST_F(ModalHostTest, TapInsideTheCardDoesNotCloseItAndItsButtonAnswers) {
    Gtk::Button* ok = nullptr;
    auto route = host.present(makeCard(&ok), ModalOptions{true, "dialog"});
    shown.settle();
    Gtk::Widget* card = route->content();
    ASSERT_NE(card, nullptr);
    int x = 0, y = 0;
    // The card's place depends on the centring, so a point 20 pixels inside it is translated to
    // window coordinates.
    card->translate_coordinates(shown.window, 20, 20, x, y);
    test::clickAt(shown.window, x, y);
    EXPECT_TRUE(route->isOpen());

    test::clickOn(*ok);
    EXPECT_FALSE(route->isOpen());
    // The cast must name the exact type the button's handler stored, a std::string, or it throws.
    EXPECT_EQ(std::any_cast<std::string>(route->answer()), "ok");
}

TEST_F(ModalHostTest, ADialogOpensOnItsFirstFieldAndNeverOnAButton) {
    // Each dialog: its widgets in packing order, and which one takes the focus ("" for none: the
    // layer keeps it, so Enter confirms nothing).
    struct Case {
        const char* name;
        std::vector<std::string> widgets;
        std::string focused;
    };
    const Case cases[] = {
        {"text after a menu and a button", {"button", "menu", "hidden-text", "disabled-text", "text", "text2"}, "text"},
        {"no text: the first choice", {"button", "calendar", "menu"}, "calendar"},
        {"buttons only", {"button"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // makeCard() adds its own OK button, so there is a button to avoid in every case, whatever
        // the list holds.
        auto card = makeCard();
        auto* box = static_cast<Gtk::Box*>(card.get());
        std::map<std::string, Gtk::Widget*> made;
        for (const std::string& kind : c.widgets) {
            Gtk::Widget* w = nullptr;
            if (kind == "button") w = Gtk::manage(new Gtk::Button("Delete"));
            else if (kind == "menu") w = Gtk::manage(new Gtk::ComboBoxText());
            else if (kind == "calendar") w = Gtk::manage(new Gtk::Calendar());
            else w = Gtk::manage(new Gtk::Entry());
            box->pack_start(*w, false, false);
            // The card's show_all() ran before these widgets were added, so each has to be shown
            // by itself.
            w->show();
            // A hidden or insensitive entry cannot take the focus. In the first case both stand
            // before "text" and must be passed over.
            if (kind == "hidden-text") w->hide();
            if (kind == "disabled-text") w->set_sensitive(false);
            made[kind] = w;
        }
        auto route = host.present(std::move(card), ModalOptions{true, "dialog"});
        shown.settle();
        Gtk::Widget* focus = shown.window.get_focus();
        ASSERT_NE(focus, nullptr);
        if (c.focused.empty()) {
            EXPECT_EQ(focus->get_name(), "modal-scrim");
        } else {
            Gtk::Widget* expected = made.at(c.focused);
            // A compound widget may pass the focus to a child, so focus anywhere inside the
            // expected widget counts.
            EXPECT_TRUE(focus == expected || focus->is_ancestor(*expected)) << focus->get_name();
        }
        route->close();
    }
}

TEST_F(ModalHostTest, CoroutineAwaitsTheAnswerAndEscapeDismissesWithNone) {
    // The outer optional says that the coroutine has finished, the inner one holds the answer,
    // which stays empty after a dismissal.
    std::optional<std::optional<std::string>> result;
    // The host and the result come in as parameters because those are copied into the coroutine
    // frame, whereas captures would stay in the lambda object.
    auto wait = [](ModalHost* h, std::optional<std::optional<std::string>>* out) -> Task<void> {
        *out = co_await showDialog<std::string>(*h, makeCard(), ModalOptions{});
    };
    start(wait(&host, &result));
    shown.settle();
    ASSERT_EQ(host.openCount(), 1u);
    EXPECT_FALSE(result.has_value());

    // Escape reaches the dialog's layer, which holds the keyboard focus.
    GdkWindow* w = shown.window.get_window()->gobj();
    gdk_test_simulate_key(w, -1, -1, GDK_KEY_Escape, GdkModifierType(0), GDK_KEY_PRESS);
    gdk_test_simulate_key(w, -1, -1, GDK_KEY_Escape, GdkModifierType(0), GDK_KEY_RELEASE);
    ASSERT_TRUE(runLoopUntil([&] { return result.has_value(); }, 3000));
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(host.openCount(), 0u);
}

TEST_F(ModalHostTest, EscapeLeavesADialogThatCannotBeDismissed) {
    auto route = host.present(makeCard(), ModalOptions{false, "progress"});
    shown.settle();
    GdkWindow* w = shown.window.get_window()->gobj();
    gdk_test_simulate_key(w, -1, -1, GDK_KEY_Escape, GdkModifierType(0), GDK_KEY_PRESS);
    gdk_test_simulate_key(w, -1, -1, GDK_KEY_Escape, GdkModifierType(0), GDK_KEY_RELEASE);
    // Nothing signals that a key was ignored, so the test allows it 200 ms to have an effect.
    runLoopFor(200);
    EXPECT_TRUE(route->isOpen());
    route->close();
}

TEST_F(ModalHostTest, ClosingTheTopDialogLeavesTheOneBelow) {
    auto lower = host.present(makeCard(), ModalOptions{true, "lower"});
    auto upper = host.present(makeCard(), ModalOptions{true, "upper"});
    shown.settle();
    // Both dialogs are dismissible, so a click that got past the top layer would close the lower
    // one too.
    test::clickAt(shown.window, 10, 10);
    EXPECT_FALSE(upper->isOpen());
    EXPECT_TRUE(lower->isOpen());
    EXPECT_EQ(host.topRoute(), lower);
    lower->close();
}

TEST_F(ModalHostTest, MessagesShowOneAtATimeForTheirDuration) {
    host.showMessage("first", colours::red, 150);
    host.showMessage("second", std::nullopt, 150);
    EXPECT_EQ(host.currentMessage(), "first");
    // The message on show is not counted as pending.
    EXPECT_EQ(host.pendingMessageCount(), 1u);
    ASSERT_TRUE(runLoopUntil([&] { return host.currentMessage() == "second"; }, 2000));
    ASSERT_TRUE(runLoopUntil([&] { return !host.currentMessage().has_value(); }, 2000));

    // A duration of 60 seconds cannot run out here, so only hideCurrentMessage() can take the
    // message away.
    host.showMessage("third", colours::green, 60000);
    host.hideCurrentMessage();
    EXPECT_FALSE(host.currentMessage().has_value());
}

TEST_F(ModalHostTest, ThemeSwitchRestylesAnOpenDialog) {
    ThemeController theme;
    auto route = host.present(makeCard(), ModalOptions{});
    shown.settle();
    Gtk::Widget* card = route->content();
    ASSERT_NE(card, nullptr);
    // Waits for the light surface first, so the switch to dark is known to start from it.
    ASSERT_TRUE(runLoopUntil([&] { return test::backgroundHex(*card) == "#FFFFFF"; }, 2000));

    theme.setDark(true);
    // The change blends over 200 ms, then the card has the dark surface.
    EXPECT_TRUE(runLoopUntil([&] { return test::backgroundHex(*card) == "#18181B"; }, 2000))
        << test::backgroundHex(*card);
    theme.setDark(false);
    EXPECT_TRUE(runLoopUntil([&] { return test::backgroundHex(*card) == "#FFFFFF"; }, 2000))
        << test::backgroundHex(*card);
    route->close();
}

}  // namespace
}  // namespace kebro::widgets
