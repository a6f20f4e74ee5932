#pragma once
// "Precision Check Printer Calibration": the preset, the two offset sliders and the plain-paper
// switch of a CheckCalibrationScreenState, and the button that prints the sample check. Its close
// button shows only while the screen sits in a dialog.
#include <gtkmm.h>

#include <memory>

#include "checks/check_calibration_model.h"
#include "platform/providers.h"

namespace kebro::checks {

class CheckCalibrationScreen : public Gtk::Box {
public:
    // Prints through the platform's print dialog.
    CheckCalibrationScreen();
    // Prints through `printer` (tests hand a fake).
    explicit CheckCalibrationScreen(CheckPrinter printer);
    ~CheckCalibrationScreen() override;

    CheckCalibrationScreenState& state() { return *state_; }
    Gtk::ComboBoxText& presetMenu() { return preset_; }
    Gtk::Scale& offsetXSlider() { return sliderX_; }
    Gtk::Scale& offsetYSlider() { return sliderY_; }
    Gtk::Switch& plainPaperSwitch() { return plainSwitch_; }
    Gtk::Button& printButton() { return printButton_; }
    Gtk::Button& closeButton() { return closeButton_; }
    Gtk::Label& offsetXLabel() { return valueX_; }

protected:
    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
    void build();
    void render();
    void applyTheme(bool dark);
    Gtk::Box* offsetRow(const char* title, Gtk::Label& value, Gtk::Scale& slider, const char* name);

    std::unique_ptr<CheckCalibrationScreenState> state_;
    bool rendering_ = false;

    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Button closeButton_;
    Gtk::Box card_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::ComboBoxText preset_;
    Gtk::Label valueX_;
    Gtk::Label valueY_;
    Gtk::Scale sliderX_;
    Gtk::Scale sliderY_;
    Gtk::Switch plainSwitch_;
    Gtk::Button printButton_;

    sigc::connection stateWatch_;
    sigc::connection darkWatch_;
};

}  // namespace kebro::checks
