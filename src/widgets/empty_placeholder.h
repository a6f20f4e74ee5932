#pragma once
// The element of zero width and height that screens show in place of a list while its stream is
// still loading or after it failed.
#include <gtkmm.h>

namespace kebro::widgets {

// A managed, shown widget that takes no room.
inline Gtk::Widget* emptyPlaceholder() {
    auto* box = Gtk::manage(new Gtk::Box());
    box->set_size_request(0, 0);
    box->show();
    return box;
}

}  // namespace kebro::widgets
