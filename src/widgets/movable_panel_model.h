#pragma once
// The state of a movable dialog frame: how far its content is shifted from the middle of the area
// it is given, and whether a drag is under way. The offset has no bounds: content may be dragged
// partly or wholly out of sight; recenter() brings it back. No drawing and no GTK here.
#include <sigc++/sigc++.h>

namespace kebro::widgets {

struct PanelOffset {
    double x = 0.0;  // to the right
    double y = 0.0;  // downwards
    friend bool operator==(const PanelOffset&, const PanelOffset&) = default;
};

struct PanelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

class MovablePanelState {
public:
    explicit MovablePanelState(PanelOffset initialOffset = {}) : offset_(initialOffset) {}
    MovablePanelState(const MovablePanelState&) = delete;
    MovablePanelState& operator=(const MovablePanelState&) = delete;

    PanelOffset offset() const { return offset_; }
    bool isDragging() const { return isDragging_; }

    void startDrag() { setDragging(true); }
    // Adds the movement since the previous drag event.
    void dragBy(double dx, double dy);
    void endDrag() { setDragging(false); }
    // Back to the middle of the area.
    void recenter();

    // Each fires only on a real change.
    sigc::signal<void()>& signalOffsetChanged() { return offsetChanged_; }
    sigc::signal<void()>& signalDraggingChanged() { return draggingChanged_; }

private:
    void setDragging(bool dragging);

    PanelOffset offset_;
    bool isDragging_ = false;
    sigc::signal<void()> offsetChanged_;
    sigc::signal<void()> draggingChanged_;
};

// Where the content goes: at its natural size (but no larger than the area, and no smaller than its
// minimum) in the middle of the area, shifted by the offset.
PanelRect panelContentRect(int areaWidth, int areaHeight, int minimumWidth, int minimumHeight, int naturalWidth,
                           int naturalHeight, PanelOffset offset);

}  // namespace kebro::widgets
