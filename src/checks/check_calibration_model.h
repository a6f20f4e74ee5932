#pragma once
// The printer calibration: a sample check printed with global offsets in whole millimetres and a
// chosen layout, so the user can see where a printer puts the data on check stock. The offsets live
// only here and only for the test print; nothing is stored and no check number moves.
//
// What the model does not do: it shows nothing (the view renders it) and it does not open the print
// dialog itself; its printer is handed in.
#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <string>

#include "checks/check_pdf_renderer.h"
#include "checks/check_printer.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"

namespace kebro::checks {

// Shows a failure to the user (a red transient message).
using CheckErrorSink = std::function<void(const std::string& text)>;

inline constexpr double kCalibrationOffsetLimitMm = 20;

// The check the calibration prints, dated `nowSeconds`.
CheckPrintData calibrationSampleCheck(std::int64_t nowSeconds);
// "-3.0 mm", "20.0 mm".
std::string formatOffsetMm(double offsetMm);

class CheckCalibrationScreenState {
public:
    CheckCalibrationScreenState(CheckPrinter printer, CheckErrorSink errors, std::int64_t nowSeconds);

    double offsetXmm() const { return offsetXmm_; }
    double offsetYmm() const { return offsetYmm_; }
    CheckLayoutMode layoutMode() const { return layoutMode_; }
    bool plainPaper() const { return plainPaper_; }
    const CheckPrintData& sampleCheck() const { return sampleCheck_; }

    // Offsets snap to whole millimetres within ±20.
    void setOffsetXmm(double mm);
    void setOffsetYmm(double mm);
    void setLayoutMode(CheckLayoutMode mode);
    void setPlainPaper(bool plain);

    // Renders the sample with the offsets and hands it to the printer. A failure is shown as
    // "Failed to generate PDF: " + the error.
    Task<void> printCalibrationTest();

    sigc::signal<void()>& changed() { return changed_; }

private:
    void set(double& field, double mm);

    CheckPrinter printer_;
    CheckErrorSink errors_;
    double offsetXmm_ = 0;
    double offsetYmm_ = 0;
    CheckLayoutMode layoutMode_ = CheckLayoutMode::voucher;
    bool plainPaper_ = false;
    CheckPrintData sampleCheck_;
    sigc::signal<void()> changed_;
    Alive alive_;
};

}  // namespace kebro::checks
