#pragma once
#include <gtkmm.h>

namespace kebro::widgets {

// A widget that paints into its parent's window: a page of many small drawn parts (dots, rings,
// lines) would otherwise make, map and paint a window for each of them.
class PaintedArea : public Gtk::Widget {
public:
    PaintedArea() { set_has_window(false); }
};

}  // namespace kebro::widgets
