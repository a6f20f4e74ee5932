/*
 * Tests the printer calibration dialog, first as bare state and then as widgets driving that
 * state. Offsets, layout and paper kind are set on the state; printing builds a PDF and hands its
 * bytes to a printer callback, and a failure goes to an error callback as text. A fake printer
 * keeps the bytes, so that the PDF can be probed for texts and positions.
 */
#include "checks/check_calibration_screen.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "support/gtk_test_support.h"
#include "support/pdf_probe.h"
#include "support/test_env.h"
#include "widgets/modal_host.h"

using namespace kebro;
using namespace kebro::checks;
using kebro::test::PdfProbe;

namespace {

// A printer that keeps what it was handed.
struct FakePrinter {
    std::vector<std::string> printed;
    // The callback is a coroutine working through this, so the FakePrinter must outlive whatever
    // holds the callback. Returning true reports a finished print.
    CheckPrinter printer() {
        return [this](std::string bytes) -> Task<bool> {
            printed.push_back(std::move(bytes));
            co_return true;
        };
    }
};

}  // namespace

TEST(CheckCalibrationModel, OffsetsSnapToWholeMillimetresWithinTwenty) {
    CheckCalibrationScreenState state(nullptr, nullptr, 0);
    // Rounding goes to the nearest whole number, 2.4 to 2 and -2.6 to -3, and values beyond the
    // range stop at its end, 35 at 20 and -99 at -20.
    const std::pair<double, double> cases[] = {{-20, -20}, {20, 20}, {0, 0}, {2.4, 2}, {-2.6, -3}, {35, 20}, {-99, -20}};
    for (auto [in, out] : cases) {
        state.setOffsetXmm(in);
        EXPECT_EQ(state.offsetXmm(), out) << in;
    }
    EXPECT_EQ(formatOffsetMm(-3), "-3.0 mm");
    EXPECT_EQ(formatOffsetMm(20), "20.0 mm");
    EXPECT_EQ(formatOffsetMm(0), "0.0 mm");
    // There is no PRN preset here.
    state.setLayoutMode(CheckLayoutMode::prnFile);
    EXPECT_EQ(state.layoutMode(), CheckLayoutMode::voucher);
}

TEST(CheckCalibrationModel, PrintsTheSampleWithTheOffsetsAndReportsFailures) {
    FakePrinter fake;
    std::vector<std::string> errors;
    CheckCalibrationScreenState state(fake.printer(), [&](const std::string& t) { errors.push_back(t); }, 1700000000);
    state.setLayoutMode(CheckLayoutMode::singleCheckPage);
    state.setOffsetXmm(-3);
    state.setOffsetYmm(5);
    runSync(state.printCalibrationTest());
    state.setPlainPaper(true);
    runSync(state.printCalibrationTest());
    ASSERT_EQ(fake.printed.size(), 2u);

    PdfProbe preprinted(fake.printed[0]);
    const auto payee = preprinted.find(0, "Acme Supply Co.");
    ASSERT_TRUE(payee);
    // One millimetre is about 2.83 PDF points, so leaving out the offset of -3 would move the text
    // by some 8.5 points, far outside the tolerance of 0.5.
    EXPECT_NEAR(payee->x, pdf::mm(12) + 12, 0.5);
    EXPECT_NEAR(payee->y, pdf::mm(100) + 12 + pdf::mm(28), 0.5);
    EXPECT_TRUE(preprinted.contains(0, "One Thousand Four Hundred Eighty Five and 50/100 ***"));
    EXPECT_TRUE(preprinted.contains(0, "Invoice #94812 - Monthly Office Supplies"));
    // The business name is left off preprinted stock and appears once plain paper is chosen, as
    // the second print shows.
    EXPECT_FALSE(preprinted.contains(0, "Halvenor Test Business"));

    PdfProbe plain(fake.printed[1]);
    for (const char* text : {"Halvenor Test Business", "First National Bank of Debian", "#1004", "o123456789o",
                             "987654321d", "AUTHORIZED SIGNATURE"}) {
        EXPECT_TRUE(plain.contains(0, text)) << text;
    }
    EXPECT_TRUE(errors.empty());

    // The unreachable co_return makes this lambda a coroutine; without it the exception would
    // leave the call itself instead of the awaited task.
    CheckCalibrationScreenState failing([](std::string) -> Task<bool> { throw Error("no printer"); co_return false; },
                                        [&](const std::string& t) { errors.push_back(t); }, 0);
    runSync(failing.printCalibrationTest());
    EXPECT_EQ(errors, (std::vector<std::string>{"Failed to generate PDF: no printer"}));
}

class CheckCalibrationWidgetTest : public test::GtkTest {};

TEST_F(CheckCalibrationWidgetTest, ControlsDriveTheStateAndTheDialogCloses) {
    FakePrinter fake;
    test::ShownWindow window(900, 800);
    widgets::ModalHost host;
    Gtk::Label home("home");
    host.setHome(home);
    window.show(host);
    auto screen = std::make_unique<CheckCalibrationScreen>(fake.printer());
    // Taken before the move: ownership goes to the host, but the screen object stays where it is,
    // so the reference holds.
    CheckCalibrationScreen& s = *screen;
    auto route = host.present(std::move(screen), widgets::ModalOptions{true, "calibrate-printer-dialog"});
    window.settle();

    EXPECT_TRUE(s.closeButton().get_visible());
    EXPECT_EQ(s.presetMenu().get_active_text(), "Standard Voucher Check (Top Check + 2 Stubs)");
    EXPECT_EQ(s.offsetXLabel().get_text(), "0.0 mm");
    // The change travels to the state, is snapped from -3.4 to -3, and comes back to both the
    // slider and the label.
    s.offsetXSlider().set_value(-3.4);
    EXPECT_EQ(s.state().offsetXmm(), -3);
    EXPECT_EQ(s.offsetXSlider().get_value(), -3);
    EXPECT_EQ(s.offsetXLabel().get_text(), "-3.0 mm");
    s.presetMenu().set_active(0);
    EXPECT_EQ(s.state().layoutMode(), CheckLayoutMode::business3PerPage);
    s.plainPaperSwitch().set_active(true);
    EXPECT_TRUE(s.state().plainPaper());

    test::clickOn(s.printButton());
    // The print is not finished when the click returns, so the loop has to run until the printer
    // has the bytes.
    ASSERT_TRUE(test::runLoopUntil([&] { return fake.printed.size() == 1; }));
    EXPECT_TRUE(PdfProbe(fake.printed[0]).contains(0, "Halvenor Test Business"));

    test::clickOn(s.closeButton());
    EXPECT_FALSE(route->isOpen());
}
