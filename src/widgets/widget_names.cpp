#include "widgets/widget_names.h"

namespace kebro::widgets {

void nameWidget(Gtk::Widget& widget, const std::string& name) {
    widget.set_name(name);
    // A widget may have no accessible object when accessibility is off.
    if (auto accessible = widget.get_accessible()) accessible->set_name(name);
}

}  // namespace kebro::widgets
