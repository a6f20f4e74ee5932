// The converter panel over the real modal host, with rates from the built-in table: typing, swapping,
// a pair without a rate, and a currency picked in the chooser. KEBRO_SCREENSHOT_DIR=<folder> keeps a picture
// in both themes.
#include "intake/currency_converter_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/gtk_test_support.h"
#include "widgets/movable_panel.h"
#include "widgets/searchable_dropdown.h"

namespace kebro::intake {
namespace {

using kebro::test::runLoopUntil;
using widgets::ModalHost;

Task<std::optional<ExchangeRate>> offlineOnly(std::string from, std::string to) {
    if (from == to) co_return ExchangeRate{1.0, true};
    const auto rate = offlineRate(from, to);
    if (!rate) co_return std::nullopt;
    co_return ExchangeRate{*rate, false};
}

class CurrencyPanelTest : public kebro::test::GtkTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        kebro::test::GtkTest::SetUp();
        host.setHome(home);
        window.show(host);
        host.present(makeCurrencyConverterPanel(offlineOnly, GetParam()), widgets::ModalOptions{true, "converter"});
        // The host's top route holds the movable frame, not the panel, so the panel is reached in
        // two casts. A failed ASSERT here also keeps the test body from running with a null panel.
        auto* frame = dynamic_cast<widgets::MovablePanel*>(host.topRoute()->content());
        ASSERT_NE(frame, nullptr);
        panel = dynamic_cast<CurrencyConverterPanel*>(&frame->child());
        ASSERT_NE(panel, nullptr);
        window.settle();
    }
    void shot(const std::string& what) {
        kebro::test::screenshot(window.window, "converter-" + what + (GetParam() ? "-dark" : "-light"));
    }

    kebro::test::ShownWindow window;
    ModalHost host;
    Gtk::Label home{"home"};
    // Borrowed from the frame the host presents, so it is valid only while that route is open.
    CurrencyConverterPanel* panel = nullptr;
};

TEST_P(CurrencyPanelTest, ConvertsSwapsAndChooses) {
    // The starting amount is 100: at 1.0850 USD per EUR, one USD is 1 / 1.0850 = 0.921659 EUR,
    // hence 92.1659. The rate line rounds the same figure to 0.9217.
    EXPECT_EQ(panel->valueLabel().get_text(), "€92.1659");
    EXPECT_EQ(panel->rateLabel().get_text(), "Rate: 1 USD = 0.9217 EUR");
    EXPECT_EQ(panel->fromButton().get_label(), "USD ($) - US Dollar");
    shot("usd-eur");

    panel->amountField().set_text("2500");
    window.settle(50);
    // 2500 / 1.0850 = 2304.1475. Multiplying by the rounded 0.9217 on the label would give
    // 2304.25, so this also shows the full rate is used.
    EXPECT_EQ(panel->valueLabel().get_text(), "€2,304.1475");
    kebro::test::clickOn(panel->swapButton());
    window.settle(50);
    EXPECT_EQ(panel->toButton().get_label(), "USD ($) - US Dollar");
    EXPECT_EQ(panel->rateLabel().get_text(), "Rate: 1 EUR = 1.0850 USD");
    // Swapping keeps the typed 2500 and turns the pair round: 2500 * 1.0850 = 2712.5.
    EXPECT_EQ(panel->valueLabel().get_text(), "$2,712.5000");

    // The "to" chooser lists every currency; picking one with no rate shows so, without a value.
    kebro::test::clickOn(panel->toButton());
    // The chooser is a second route over the converter, so the count goes from 1 to 2, and back to
    // 1 once a row is tapped.
    ASSERT_TRUE(runLoopUntil([&] { return host.openCount() == 2; }));
    auto* chooser = dynamic_cast<widgets::SearchableDropdownView*>(host.topRoute()->content());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->shownTexts().size(), 40u);
    chooser->searchField().set_text("swiss");
    window.settle(50);
    ASSERT_EQ(chooser->shownTexts(), std::vector<std::string>{"CHF (Fr) - Swiss Franc"});
    chooser->tapRow(0);
    ASSERT_TRUE(runLoopUntil([&] { return host.openCount() == 1; }));
    window.settle(50);
    EXPECT_EQ(panel->state().toCurrency(), "CHF");
    EXPECT_EQ(panel->valueLabel().get_text(), kRateUnavailableText);
    EXPECT_EQ(panel->rateLabel().get_text(), "");
    shot("unavailable");
}

// The parameter is true for dark; the suffix keeps the two runs apart in the test names.
INSTANTIATE_TEST_SUITE_P(Themes, CurrencyPanelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace kebro::intake
