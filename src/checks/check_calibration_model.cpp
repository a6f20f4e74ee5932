/*
 * Holds the offsets, layout and paper choice for printing one sample check, and emits a signal
 * when one of them really changes. The setters filter their input, so the print step can hand the
 * fields straight to the PDF generator and pass the resulting bytes to the printer callback.
 */
#include "checks/check_calibration_model.h"

#include <algorithm>
#include <cmath>

#include "platform/error.h"
#include "platform/format.h"

namespace kebro::checks {

CheckPrintData calibrationSampleCheck(std::int64_t nowSeconds) {
    CheckPrintData c;
    c.date = nowSeconds;
    c.payee = "Acme Supply Co.";
    // In cents: 148550 is 1,485.50.
    c.amountCents = 148550;
    c.memo = "Invoice #94812 - Monthly Office Supplies";
    c.checkNumber = "1004";
    c.payerName = "Halvenor Test Business";
    c.bankName = "First National Bank of Debian";
    c.routingNumber = "123456789";
    c.accountNumber = "987654321";
    c.requireTwoSignatures = false;
    return c;
}

std::string formatOffsetMm(double offsetMm) { return format::formatFixed(offsetMm, 1) + " mm"; }

CheckCalibrationScreenState::CheckCalibrationScreenState(CheckPrinter printer, CheckErrorSink errors,
                                                         std::int64_t nowSeconds)
    : printer_(std::move(printer)), errors_(std::move(errors)), sampleCheck_(calibrationSampleCheck(nowSeconds)) {}

void CheckCalibrationScreenState::set(double& field, double mm) {
    // NaN would pass through round and clamp unchanged and then never equal the field, so it is
    // dropped first.
    if (!std::isfinite(mm)) return;
    // Rounds to whole millimetres, then limits. Adding 0.0 turns a negative zero into a plain one:
    // -0.3 rounds to -0.0, which could otherwise be shown with a minus sign.
    const double snapped = std::clamp(std::round(mm), -kCalibrationOffsetLimitMm, kCalibrationOffsetLimitMm) + 0.0;
    if (snapped == field) return;
    field = snapped;
    changed_.emit();
}

void CheckCalibrationScreenState::setOffsetXmm(double mm) { set(offsetXmm_, mm); }
void CheckCalibrationScreenState::setOffsetYmm(double mm) { set(offsetYmm_, mm); }

void CheckCalibrationScreenState::setLayoutMode(CheckLayoutMode mode) {
    // Refused modes and repeats return before the signal, so listeners hear of real changes only.
    if (mode == CheckLayoutMode::prnFile || mode == layoutMode_) return;
    layoutMode_ = mode;
    changed_.emit();
}

void CheckCalibrationScreenState::setPlainPaper(bool plain) {
    if (plain == plainPaper_) return;
    plainPaper_ = plain;
    changed_.emit();
}

Task<void> CheckCalibrationScreenState::printCalibrationTest() {
    // Taken before the first co_await, because this object may be gone afterwards; from then on
    // only locals are used.
    const Alive::Watch watch = alive_.watch();
    // Copies: the screen may be closed while the dialog is open.
    const CheckPrinter printer = printer_;
    const CheckErrorSink errors = errors_;
    std::string failure;
    try {
        // Each task is made before its co_await: g++ 12 may destroy temporaries made inside one twice.
        Task<std::string> generating = generateSingleCheckPdf(sampleCheck_, layoutMode_, plainPaper_, offsetXmm_, offsetYmm_);
        std::string bytes = co_await std::move(generating);
        Task<bool> printing = printer(std::move(bytes));
        co_await std::move(printing);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    // Stays silent when the screen has closed meanwhile or no error callback was given.
    if (!failure.empty() && watch && errors) errors("Failed to generate PDF: " + failure);
}

}  // namespace kebro::checks
