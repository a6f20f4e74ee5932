#pragma once
// The progress row of long operations: the stage label and the whole percentage above a rounded bar
// whose fill runs from red to green. A new progress animates the fill over 250 ms (ease-out); the
// percentage changes at once. Keeps no state beyond what its caller last gave it.
#include <gtkmm.h>

#include <string>

namespace kebro::widgets {

class LabeledProgressBar : public Gtk::Box {
public:
    LabeledProgressBar(double progress, std::string label, bool isDark);

    void setProgress(double progress);
    void setLabel(const std::string& label);
    void setDark(bool isDark);

    double progress() const { return target_; }
    // The share the fill shows at this moment (between two values while it animates).
    double shownProgress() const { return shown_; }
    std::string labelText() const { return label_.get_text(); }
    std::string percentText() const { return percent_.get_text(); }

private:
    bool onDrawBar(const Cairo::RefPtr<Cairo::Context>& cr);
    bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
    void refreshTexts();

    Gtk::Box row_;
    Gtk::Label label_;
    Gtk::Label percent_;
    Gtk::DrawingArea bar_;
    bool isDark_;
    double target_ = 0.0;
    double shown_ = 0.0;
    double animationFrom_ = 0.0;
    gint64 animationStart_ = -1;
    guint tickId_ = 0;
};

}  // namespace kebro::widgets
