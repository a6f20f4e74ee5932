#include "checks/date_popover.h"

#include <string>

#include "platform/format.h"
#include "platform/log.h"
#include "widgets/widget_names.h"

namespace kebro::checks {

DatePopover::DatePopover(Gtk::Widget& relativeTo, const std::string& name, Picked picked) : picked_(std::move(picked)) {
    set_relative_to(relativeTo);
    add(calendar_);
    widgets::nameWidget(calendar_, name);
    calendar_.show();
    calendar_.signal_day_selected_double_click().connect([this] {
        guarded("DatePopover", [this] {
            guint year = 0, month = 0, day = 0;
            calendar_.get_date(year, month, day);
            const bool inRange = year >= 2000 && (year < 2100 || (year == 2100 && month == 0 && day == 1));
            if (inRange && picked_) picked_(int(year), int(month) + 1, int(day));
            popdown();
        });
    });
}

void DatePopover::open(std::int64_t unixSeconds) {
    const int year = std::stoi(format::formatDateTime(unixSeconds, "yyyy"));
    const int month = std::stoi(format::formatDateTime(unixSeconds, "M"));
    const int day = std::stoi(format::formatDateTime(unixSeconds, "d"));
    calendar_.select_month(guint(month - 1), guint(year));
    calendar_.select_day(guint(day));
    popup();
}

}  // namespace kebro::checks
