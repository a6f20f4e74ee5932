/*
 * Keeps a panel's offset and drag flag, signalling only real changes, and turns area, size limits
 * and offset into whole-pixel geometry.
 */
#include "widgets/movable_panel_model.h"

#include <algorithm>
#include <cmath>

namespace kebro::widgets {

void MovablePanelState::dragBy(double dx, double dy) {
    if (dx == 0.0 && dy == 0.0) return;
    offset_.x += dx;
    offset_.y += dy;
    offsetChanged_.emit();
}

void MovablePanelState::recenter() {
    if (offset_ == PanelOffset{}) return;
    offset_ = PanelOffset{};
    offsetChanged_.emit();
}

void MovablePanelState::setDragging(bool dragging) {
    if (isDragging_ == dragging) return;
    isDragging_ = dragging;
    draggingChanged_.emit();
}

PanelRect panelContentRect(int areaWidth, int areaHeight, int minimumWidth, int minimumHeight, int naturalWidth,
                           int naturalHeight, PanelOffset offset) {
    // The minimum wins over the area: a minimum of 400 in an area of 300 gives width 400 and x =
    // -50, overhanging both sides equally.
    int width = std::max(minimumWidth, std::min(naturalWidth, areaWidth));
    int height = std::max(minimumHeight, std::min(naturalHeight, areaHeight));
    int x = static_cast<int>(std::lround((areaWidth - width) / 2.0 + offset.x));
    int y = static_cast<int>(std::lround((areaHeight - height) / 2.0 + offset.y));
    return PanelRect{x, y, width, height};
}

}  // namespace kebro::widgets
