#pragma once
// The date picker of the check screens: a calendar in a popover beside a button, offering the days
// from 1 January 2000 to 1 January 2100. A double click on a day picks it; closing the popover
// changes nothing.
#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kebro::checks {

class DatePopover : public Gtk::Popover {
public:
    using Picked = std::function<void(int year, int month, int day)>;
    DatePopover(Gtk::Widget& relativeTo, const std::string& name, Picked picked);

    // Opens on the local day of `unixSeconds`.
    void open(std::int64_t unixSeconds);
    Gtk::Calendar& calendar() { return calendar_; }

private:
    Gtk::Calendar calendar_;
    Picked picked_;
};

}  // namespace kebro::checks
