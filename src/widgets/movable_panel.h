#pragma once
// The movable dialog frame. A MovablePanel lays its child out at its natural size in the middle of
// the area it is given, shifted by its state's offset, and clips what falls outside; it paints
// nothing of its own. A PanelDragRegion inside it (as a rule the dialog's header) moves the panel
// when dragged and re-centres it on a double click, while buttons inside the region still get their
// own clicks. Outside any panel a region is inert: no tooltip, no cursor, no reaction.
//
// The panel is an overlay: the framed child floats above whatever main child the panel is given
// (the modal host puts its scrim there, so a tap beside the card reaches the scrim).
#include <gtkmm.h>

#include <string>

#include "widgets/movable_panel_model.h"

namespace kebro::widgets {

inline constexpr const char* kPanelDragTooltip = "Drag to move • Double-click to re-center";

class MovablePanel : public Gtk::Overlay {
public:
    // `child` is the framed content, as a rule a dialog card (pass a managed widget, or keep it alive
    // as long as the panel).
    explicit MovablePanel(Gtk::Widget& child, PanelOffset initialOffset = {});
    ~MovablePanel() override;

    MovablePanelState& state() { return state_; }
    Gtk::Widget& child() { return child_; }

protected:
    bool on_get_child_position(Gtk::Widget* widget, Gdk::Rectangle& allocation) override;

private:
    Gtk::Widget& child_;
    MovablePanelState state_;
    sigc::connection offsetWatch_;
};

// How content finds the state of the panel it sits in.
struct MovablePanelScope {
    // The state of the nearest enclosing MovablePanel of `widget` (itself included), or nullptr.
    static MovablePanelState* of(Gtk::Widget& widget);
};

class PanelDragRegion : public Gtk::EventBox {
public:
    explicit PanelDragRegion(Gtk::Widget& child, std::string cursor = "grab",
                             std::string tooltip = kPanelDragTooltip);
    ~PanelDragRegion() override;

    // The panel this region moves, or nullptr while it sits outside any panel.
    MovablePanelState* panelState() const { return panel_; }

protected:
    void on_realize() override;
    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
    void attachToPanel();
    void updateCursor();
    void onDragBegin(double x, double y);
    void onDragUpdate(double x, double y);
    void onDragEnd(double x, double y);
    void onPressed(int nPress, double x, double y);
    bool rootPointerPosition(double& x, double& y) const;

    std::string cursor_;
    std::string tooltip_;
    MovablePanelState* panel_ = nullptr;
    sigc::connection draggingWatch_;
    Glib::RefPtr<Gtk::GestureDrag> drag_;
    Glib::RefPtr<Gtk::GestureMultiPress> press_;
    bool pressed_ = false;
    double lastRootX_ = 0;
    double lastRootY_ = 0;
};

// A PanelDragRegion with the default cursor and tooltip.
class PanelDragHandle : public PanelDragRegion {
public:
    explicit PanelDragHandle(Gtk::Widget& child) : PanelDragRegion(child) {}
};

}  // namespace kebro::widgets
