#pragma once
// The date picker of the check screens: a calendar in a popover beside a button, offering the days
// from 1 January 1990 to 1 January 2100 as the entry dialogs do (a day outside is held to the nearer
// end). A click on a day picks it, as does Enter on the day the keyboard is on; the arrows only turn
// the month or year, and closing the popover changes nothing.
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
    // Whether a press lands on the grid of days rather than on the month and year arrows.
    bool onDayGrid(const GdkEventButton* event);
    bool onKey(GdkEventKey* event);
    void pickSelected();

    Gtk::Calendar calendar_;
    Picked picked_;
    // Set while a press on the grid is being handled: the day it selects is the one picked.
    bool pressOnGrid_ = false;
};

}  // namespace kebro::checks
