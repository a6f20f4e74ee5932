/*
 * Tests a panel's drag state and its placement arithmetic without any widget. The state gathers
 * movements into one offset and signals real changes only, and the layout function turns such an
 * offset into a rectangle.
 */
#include "widgets/movable_panel_model.h"

#include <gtest/gtest.h>

namespace kebro::widgets {
namespace {

TEST(MovablePanelState, DragsAddUpAndDoubleClickRecentres) {
    MovablePanelState state;
    int offsetChanges = 0, draggingChanges = 0;
    state.signalOffsetChanged().connect([&] { ++offsetChanges; });
    state.signalDraggingChanged().connect([&] { ++draggingChanges; });

    state.startDrag();
    state.startDrag();  // already dragging: no redraw
    state.dragBy(10, -5);
    state.dragBy(20, -15);
    state.dragBy(0, 0);  // no movement: no redraw
    state.endDrag();
    // The two movements add up: 10 + 20 across and -5 - 15 down.
    EXPECT_EQ(state.offset(), (PanelOffset{30, -20}));
    EXPECT_FALSE(state.isDragging());
    EXPECT_EQ(draggingChanges, 2);
    EXPECT_EQ(offsetChanges, 2);

    state.recenter();
    EXPECT_EQ(state.offset(), (PanelOffset{}));
    state.recenter();  // already centred
    EXPECT_EQ(offsetChanges, 3);

    // No bounds: content can leave the area entirely.
    state.dragBy(-5000, 9000);
    // This movement counts although endDrag() came before it, so dragBy() does not depend on an
    // open drag.
    EXPECT_EQ(state.offset(), (PanelOffset{-5000, 9000}));
}

TEST(MovablePanelLayout, CentresTheNaturalSizeAndShiftsByTheOffset) {
    struct Case {
        int areaW, areaH, minW, minH, natW, natH;
        PanelOffset offset;
        PanelRect expected;
    };
    // The left edge is half the spare width plus the offset: (1000 - 400) / 2 + 30 = 330. With a
    // minimum of 1200 the spare width is -200, so the content starts at -100 and overhangs both
    // sides equally.
    const Case cases[] = {
        {1000, 800, 100, 100, 400, 300, {}, {300, 250, 400, 300}},
        {1000, 800, 100, 100, 400, 300, {30, -20}, {330, 230, 400, 300}},
        {1000, 800, 100, 100, 1500, 300, {}, {0, 250, 1000, 300}},    // no wider than the area
        {1000, 800, 1200, 100, 1500, 300, {}, {-100, 250, 1200, 300}},  // but never below its minimum
        {1001, 800, 0, 0, 400, 300, {}, {301, 250, 400, 300}},         // an odd half pixel rounds
        {1000, 800, 0, 0, 400, 300, {-2000, 0}, {-1700, 250, 400, 300}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(panelContentRect(c.areaW, c.areaH, c.minW, c.minH, c.natW, c.natH, c.offset), c.expected)
            << c.areaW << "x" << c.areaH << " natural " << c.natW << "x" << c.natH;
    }
}

}  // namespace
}  // namespace kebro::widgets
