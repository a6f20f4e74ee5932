/*
 * Checks a dialog framed by a movable panel under simulated pointer input: dragging the header
 * shifts the card, a double click brings it back, and clicks still reach the close button and the
 * scrim. The drag region works on the state of the panel around it, and the card's position
 * follows that state's offset once the window has been laid out again. The tests therefore settle
 * the window before they measure or click.
 */
#include "widgets/movable_panel.h"

#include <gtest/gtest.h>

#include "support/gtk_test_support.h"
#include "widgets/modal_host.h"

namespace kebro::widgets {
namespace {

using test::runLoopUntil;

// A dialog card framed by a movable panel, its header a drag region holding a close button.
struct PanelDialog {
    Gtk::Box* card = nullptr;
    PanelDragRegion* header = nullptr;
    Gtk::Button* close = nullptr;
    MovablePanel* panel = nullptr;

    // Fills the members with plain pointers into the widget tree it returns. The tree belongs to
    // whoever takes the result, so the pointers are good only while that dialog exists.
    std::unique_ptr<Gtk::Widget> build() {
        card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
        card->get_style_context()->add_class("kebro-dialog");
        card->set_size_request(400, 250);
        auto* title = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
        title->pack_start(*Gtk::manage(new Gtk::Label("What do you want to do?")), true, true);
        close = Gtk::manage(new Gtk::Button("Close"));
        close->set_name("close");
        title->pack_end(*close, false, false);
        // The close button sits inside the drag region, so the same strip has to serve both drags
        // and clicks.
        header = Gtk::manage(new PanelDragHandle(*title));
        card->pack_start(*header, false, false);
        card->pack_start(*Gtk::manage(new Gtk::Label("body")), true, true);
        card->show_all();
        auto frame = std::make_unique<MovablePanel>(*card);
        panel = frame.get();
        // Capturing the card's pointer instead of `this` keeps the handler independent of the
        // PanelDialog object.
        Gtk::Box* c = card;
        close->signal_clicked().connect([c] { ModalHost::closeDialogOf(*c); });
        return frame;
    }

    Gdk::Rectangle cardPosition() const {
        int x = 0, y = 0;
        card->translate_coordinates(*card->get_toplevel(), 0, 0, x, y);
        return Gdk::Rectangle(x, y, card->get_allocated_width(), card->get_allocated_height());
    }
};

class MovablePanelTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        host.setHome(home);
        shown.show(host);
    }

    test::ShownWindow shown{1000, 800};
    ModalHost host;
    Gtk::Label home{"home"};
};

TEST_F(MovablePanelTest, DraggingTheHeaderMovesTheDialogAndDoubleClickRecentres) {
    PanelDialog dialog;
    auto route = host.present(dialog.build(), ModalOptions{false, "actions"});
    shown.settle();
    const Gdk::Rectangle start = dialog.cardPosition();
    // A card exactly 400 pixels wide starts at (1000 - 400) / 2 = 300.
    EXPECT_EQ(start.get_x(), (1000 - start.get_width()) / 2);
    EXPECT_EQ(dialog.header->get_tooltip_text(), "Drag to move • Double-click to re-center");

    test::dragBy(*dialog.header, 30, -20);
    shown.settle();
    // The simulated drag includes the release of the button, which must end the dragging state.
    EXPECT_FALSE(dialog.panel->state().isDragging());
    const Gdk::Rectangle moved = dialog.cardPosition();
    EXPECT_EQ(moved.get_x() - start.get_x(), 30);
    EXPECT_EQ(moved.get_y() - start.get_y(), -20);

    test::doubleClick(*dialog.header);
    shown.settle();
    EXPECT_EQ(dialog.cardPosition().get_x(), start.get_x());
    EXPECT_EQ(dialog.cardPosition().get_y(), start.get_y());
    route->close();
}

TEST_F(MovablePanelTest, CloseButtonOfADraggedPanelStillClosesIt) {
    PanelDialog dialog;
    auto route = host.present(dialog.build(), ModalOptions{false, "actions"});
    shown.settle();
    test::dragBy(*dialog.header, 120, 90);
    shown.settle();
    // Stops the test if the panel did not move, since the click below would then prove nothing
    // about a displaced button.
    ASSERT_EQ(dialog.panel->state().offset(), (PanelOffset{120, 90}));

    // A real click where the button is drawn now, routed by the X server and GDK.
    test::clickOn(*dialog.close);
    EXPECT_TRUE(runLoopUntil([&] { return !route->isOpen(); }, 2000));
}

TEST_F(MovablePanelTest, TapBesideThePanelCardReachesTheScrim) {
    PanelDialog dialog;
    auto route = host.present(dialog.build(), ModalOptions{true, "actions"});
    shown.settle();
    // The card's empty body is part of the dialog: no dismissal there.
    int x = 0, y = 0;
    // Aims 20 pixels inside the card's lower left corner, well away from the header and its
    // button.
    dialog.card->translate_coordinates(shown.window, 20, dialog.card->get_allocated_height() - 20, x, y);
    test::clickAt(shown.window, x, y);
    EXPECT_TRUE(route->isOpen());
    // A centred card of 400 by 250 in this window starts at about (300, 275), so this point lies
    // outside it.
    test::clickAt(shown.window, 15, 15);
    EXPECT_FALSE(route->isOpen());
}

TEST_F(MovablePanelTest, RegionOutsideAnyPanelIsInert) {
    Gtk::Label title("loose header");
    PanelDragRegion region(title);
    // Takes the place of the fixture's label, with no panel among the region's ancestors to supply
    // a state.
    host.setHome(region);
    shown.settle();
    EXPECT_EQ(region.panelState(), nullptr);
    EXPECT_FALSE(region.get_has_tooltip());
    test::dragBy(region, 40, 40);
    test::doubleClick(region);  // nothing to move, nothing to crash
    EXPECT_EQ(region.panelState(), nullptr);
}

}  // namespace
}  // namespace kebro::widgets
