/*
 * Checks that the bar's text jumps to a new percentage while its fill is animated towards it.
 */
#include "widgets/labeled_progress_bar.h"

#include <gtest/gtest.h>

#include "support/gtk_test_support.h"

namespace kebro::widgets {
namespace {

class LabeledProgressBarTest : public test::GtkTest {};

TEST_F(LabeledProgressBarTest, FillFollowsThePercentageAfterItsAnimation) {
    test::ShownWindow shown(500, 200);
    LabeledProgressBar bar(0.1, "Initializing Atomic Vault Engine...", false);
    bar.set_size_request(420, -1);
    // With the default fill alignment the bar would stretch across the window and miss the 420
    // pixels checked below.
    bar.set_halign(Gtk::ALIGN_START);
    shown.show(bar);
    EXPECT_EQ(bar.percentText(), "10%");

    bar.setProgress(0.4);
    // The text changes at once, the fill catches up within its 250 ms.
    EXPECT_EQ(bar.percentText(), "40%");
    EXPECT_LT(bar.shownProgress(), 0.4);
    // Exact equality needs the animation to end on the target itself, not merely near it.
    EXPECT_TRUE(test::runLoopUntil([&] { return bar.shownProgress() == 0.4; }, 2000));
    EXPECT_EQ(bar.get_allocated_width(), 420);

    // Progress above 1 is held at a full bar.
    bar.setProgress(1.7);
    bar.setLabel("Done");
    EXPECT_EQ(bar.percentText(), "100%");
    EXPECT_TRUE(test::runLoopUntil([&] { return bar.shownProgress() == 1.0; }, 2000));
    EXPECT_EQ(bar.labelText(), "Done");
}

}  // namespace
}  // namespace kebro::widgets
