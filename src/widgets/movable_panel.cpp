/*
 * Places a floating child inside its overlay from a stored offset, and turns pointer drags into
 * changes of that offset. A drag region finds the state of the panel around it and feeds it
 * pointer movement; the state's offset signal queues a new allocation, in which the panel works
 * out the child's rectangle again. The dragging signal runs the other way, from the state to the
 * region, which swaps its cursor. Gesture handlers run inside `guarded`.
 */
#include "widgets/movable_panel.h"

#include <algorithm>

#include "platform/log.h"
#include "widgets/widget_names.h"

namespace kebro::widgets {

MovablePanel::MovablePanel(Gtk::Widget& child, PanelOffset initialOffset) : child_(child), state_(initialOffset) {
    nameWidget(*this, "movable-panel");
    set_hexpand(true);
    set_vexpand(true);
    add_overlay(child_);
    child_.show();
    // An offset changes where the child goes, not how much room it asks for, so a new allocation
    // is enough and no resize is needed.
    offsetWatch_ = state_.signalOffsetChanged().connect([this] { queue_allocate(); });
}

MovablePanel::~MovablePanel() { offsetWatch_.disconnect(); }

bool MovablePanel::on_get_child_position(Gtk::Widget* widget, Gdk::Rectangle& allocation) {
    if (widget != &child_) return Gtk::Overlay::on_get_child_position(widget, allocation);
    int minW = 0, natW = 0, minH = 0, natH = 0;
    widget->get_preferred_width(minW, natW);
    // The same clamp as in panelContentRect, needed early because the height depends on the width:
    // a child with minimum 200 and natural 600 gets 500 in an area of 500, but 200 in an area of
    // 150. If the two clamps differed, wrapped text would get the height of another width.
    const int width = std::max(minW, std::min(natW, get_allocated_width()));
    widget->get_preferred_height_for_width(width, minH, natH);
    PanelRect r = panelContentRect(get_allocated_width(), get_allocated_height(), minW, minH, natW, natH,
                                   state_.offset());
    allocation.set_x(r.x);
    allocation.set_y(r.y);
    allocation.set_width(r.width);
    allocation.set_height(r.height);
    return true;
}

MovablePanelState* MovablePanelScope::of(Gtk::Widget& widget) {
    for (Gtk::Widget* w = &widget; w != nullptr; w = w->get_parent()) {
        if (auto* panel = dynamic_cast<MovablePanel*>(w)) return &panel->state();
    }
    return nullptr;
}

PanelDragRegion::PanelDragRegion(Gtk::Widget& child, std::string cursor, std::string tooltip)
    : cursor_(std::move(cursor)), tooltip_(std::move(tooltip)) {
    nameWidget(*this, "panel-drag-region");
    set_visible_window(true);
    set_above_child(false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
               Gdk::BUTTON1_MOTION_MASK);
    add(child);
    child.show();

    drag_ = Gtk::GestureDrag::create(*this);
    drag_->set_button(GDK_BUTTON_PRIMARY);
    drag_->signal_drag_begin().connect(sigc::mem_fun(*this, &PanelDragRegion::onDragBegin));
    drag_->signal_drag_update().connect(sigc::mem_fun(*this, &PanelDragRegion::onDragUpdate));
    drag_->signal_drag_end().connect(sigc::mem_fun(*this, &PanelDragRegion::onDragEnd));
    // A cancelled gesture must end the drag too, or the grabbing cursor could stay. Ending twice
    // does no harm, since the state ignores an unchanged flag.
    drag_->signal_cancel().connect([this](GdkEventSequence*) { onDragEnd(0, 0); });

    press_ = Gtk::GestureMultiPress::create(*this);
    press_->set_button(GDK_BUTTON_PRIMARY);
    press_->signal_pressed().connect(sigc::mem_fun(*this, &PanelDragRegion::onPressed));
}

PanelDragRegion::~PanelDragRegion() { draggingWatch_.disconnect(); }

void PanelDragRegion::on_realize() {
    Gtk::EventBox::on_realize();
    // The cursor belongs to the GDK window, which exists only from here on; an earlier attach
    // could find the panel but not set the cursor.
    attachToPanel();
}

void PanelDragRegion::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
    Gtk::EventBox::on_hierarchy_changed(previousToplevel);
    attachToPanel();
}

void PanelDragRegion::attachToPanel() {
    MovablePanelState* found = MovablePanelScope::of(*this);
    // Same panel as before: the existing connection is kept, so repeated calls do not stack up
    // handlers.
    if (found == panel_) {
        updateCursor();
        return;
    }
    draggingWatch_.disconnect();
    panel_ = found;
    // A press begun under the former panel must not go on to move the new one.
    pressed_ = false;
    if (panel_ != nullptr) {
        set_tooltip_text(tooltip_);
        draggingWatch_ = panel_->signalDraggingChanged().connect([this] { updateCursor(); });
    } else {
        set_has_tooltip(false);
    }
    updateCursor();
}

void PanelDragRegion::updateCursor() {
    auto window = get_window();
    if (!window) return;
    if (panel_ == nullptr) {
        window->set_cursor();
        return;
    }
    const std::string name = panel_->isDragging() ? "grabbing" : cursor_;
    window->set_cursor(Gdk::Cursor::create(get_display(), name));
}

bool PanelDragRegion::rootPointerPosition(double& x, double& y) const {
    GdkEventSequence* sequence = drag_->get_current_sequence();
    const GdkEvent* event = drag_->get_last_event(sequence);
    return event != nullptr && gdk_event_get_root_coords(event, &x, &y);
}

void PanelDragRegion::onDragBegin(double, double) {
    guarded("PanelDragRegion", [&] {
        pressed_ = false;
        if (panel_ == nullptr) return;
        // Positions are taken on the screen: the region moves with the panel under the pointer, so
        // its own coordinates would barely change.
        pressed_ = rootPointerPosition(lastRootX_, lastRootY_);
    });
}

void PanelDragRegion::onDragUpdate(double, double) {
    guarded("PanelDragRegion", [&] {
        // Without a recorded start position the last coordinates are stale, and the first step
        // would make the panel jump.
        if (panel_ == nullptr || !pressed_) return;
        double x = 0, y = 0;
        if (!rootPointerPosition(x, y)) return;
        const double dx = x - lastRootX_;
        const double dy = y - lastRootY_;
        if (dx == 0 && dy == 0) return;
        lastRootX_ = x;
        lastRootY_ = y;
        // Called at every step, but only the first one changes the flag and fires. A pointer going
        // from (100, 50) to (104, 47) then adds (4, -3) to the offset.
        panel_->startDrag();
        panel_->dragBy(dx, dy);
    });
}

void PanelDragRegion::onDragEnd(double, double) {
    guarded("PanelDragRegion", [&] {
        pressed_ = false;
        if (panel_ != nullptr) panel_->endDrag();
    });
}

void PanelDragRegion::onPressed(int nPress, double, double) {
    guarded("PanelDragRegion", [&] {
        // Only the second press of a quick series counts, so a third does not re-centre again.
        if (panel_ != nullptr && nPress == 2) panel_->recenter();
    });
}

}  // namespace kebro::widgets
