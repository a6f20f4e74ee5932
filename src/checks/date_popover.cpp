#include "checks/date_popover.h"

#include <string>

#include <algorithm>

#include "platform/format.h"
#include "platform/log.h"
#include "register/entry_dialog_kit.h"
#include "widgets/widget_names.h"

namespace kebro::checks {

DatePopover::DatePopover(Gtk::Widget& relativeTo, const std::string& name, Picked picked) : picked_(std::move(picked)) {
    set_relative_to(relativeTo);
    add(calendar_);
    widgets::nameWidget(calendar_, name);
    calendar_.show();
    // The calendar selects the day under a press while handling it; turning the month selects a
    // day as well, so only a press on the grid of days counts as a pick.
    calendar_.signal_button_press_event().connect(
        [this](GdkEventButton* event) {
            pressOnGrid_ = onDayGrid(event);
            return false;
        },
        false);
    calendar_.signal_button_release_event().connect(
        [this](GdkEventButton*) {
            pressOnGrid_ = false;
            return false;
        },
        false);
    calendar_.signal_day_selected().connect([this] {
        if (!pressOnGrid_) return;
        pressOnGrid_ = false;
        guarded("DatePopover", [this] { pickSelected(); });
    });
    calendar_.signal_key_press_event().connect([this](GdkEventKey* event) { return onKey(event); }, false);
}

bool DatePopover::onDayGrid(const GdkEventButton* event) {
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY || event->window == nullptr) return false;
    // The grid is an input window as wide as the calendar; the arrows' windows are narrow ones in
    // the heading, which the calendar's own window holds otherwise.
    const Glib::RefPtr<Gdk::Window> own = calendar_.get_window();
    if (own && own->gobj() == event->window) return false;
    return gdk_window_get_width(event->window) * 2 > calendar_.get_allocated_width();
}

bool DatePopover::onKey(GdkEventKey* event) {
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter && event->keyval != GDK_KEY_ISO_Enter)
        return false;
    guarded("DatePopover", [this, event] {
        // The arrow keys only move the keyboard's day; the calendar selects it on a space.
        GdkEvent* space = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
        space->key.keyval = GDK_KEY_space;
        gtk_widget_event(GTK_WIDGET(calendar_.gobj()), space);
        gdk_event_free(space);
        pickSelected();
    });
    return true;
}

void DatePopover::pickSelected() {
    guint year = 0, month = 0, day = 0;
    calendar_.get_date(year, month, day);
    // The same years as the entry dialogs, a day outside them held to the nearest end: a check
    // written here can be edited there without its date moving.
    const std::int64_t first = format::localUnixSeconds(journal::kEntryDateFirstYear, 1, 1);
    const std::int64_t last = format::localUnixSeconds(journal::kEntryDateLastYear, 1, 1);
    const std::int64_t seconds =
        std::clamp(format::localUnixSeconds(int(year), int(month) + 1, int(day)), first, last);
    if (picked_) {
        picked_(std::stoi(format::formatDateTime(seconds, "yyyy")), std::stoi(format::formatDateTime(seconds, "M")),
                std::stoi(format::formatDateTime(seconds, "d")));
    }
    popdown();
}

void DatePopover::open(std::int64_t unixSeconds) {
    const int year = std::stoi(format::formatDateTime(unixSeconds, "yyyy"));
    const int month = std::stoi(format::formatDateTime(unixSeconds, "M"));
    const int day = std::stoi(format::formatDateTime(unixSeconds, "d"));
    pressOnGrid_ = false;
    calendar_.select_month(guint(month - 1), guint(year));
    calendar_.select_day(guint(day));
    popup();
}

}  // namespace kebro::checks
