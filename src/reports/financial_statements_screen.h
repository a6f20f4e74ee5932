#pragma once
// The "Financial Statements" page: a menu of five read-only statements on the left, the chosen
// statement on the right, and a header with the period and account selectors. It follows the
// accounts and categories streams and the dark theme, and writes nothing.
//
// Each change (a new list, a menu tap, a selector) recomputes the shown statement on idle from the
// current lists and the books' sums for its period; the state lives as long as the page and starts afresh when it is shown again.
#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/providers.h"
#include "reports/financial_statements_model.h"
#include "reports/period_engine.h"

namespace kebro::reports {

// What the page reads, replaceable for tests.
struct FinancialStatementsEnvironment {
    // The provider scope; appScope() when none.
    ProviderScope* scope = nullptr;
    // The clock of the period presets and the year notice; the system clock when empty.
    ReportClock clock;
};

class FinancialStatementsScreen : public Gtk::Box {
public:
    explicit FinancialStatementsScreen(FinancialStatementsEnvironment environment = {});
    ~FinancialStatementsScreen() override;

    const FinancialStatementsScreenState& state() const { return state_; }

    // The page's actions, as its menu and selectors run them.
    void selectStatement(int index);
    void selectPeriodPreset(const std::string& preset);
    void selectAccount(std::optional<std::int64_t> accountId);

    // Parts, for tests.
    Gtk::ComboBoxText& periodSelector() { return period_; }
    Gtk::ComboBoxText& accountSelector() { return account_; }
    Gtk::Box& statementArea() { return body_; }
    Gtk::Box& selectorsBox() { return selectors_; }
    // Recomputes now what a pending change would recompute on idle.
    void flush();

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    std::int64_t now() const { return clock_(); }
    void scheduleRender();
    void render();
    void renderHeader(const AccountBalances& accounts, const std::vector<int>& years);
    void renderMenu();
    void renderBody(const StatementBody& body);
    Gtk::Widget* buildMenuGroup(const StatementMenuGroup& group);

    ProviderScope& scope_;
    ReportClock clock_;
    FinancialStatementsScreenState state_;
    bool dark_ = false;
    bool updatingSelectors_ = false;
    bool announced_ = false;
    std::vector<std::string> periodItems_;
    std::vector<std::pair<std::string, std::string>> accountItems_;

    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Box selectors_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::ComboBoxText period_;
    Gtk::ComboBoxText account_;
    Gtk::Box columns_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Box menu_{Gtk::ORIENTATION_VERTICAL, 8};
    std::vector<std::pair<int, Gtk::Widget*>> menuEntries_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 16};

    sigc::connection renderIdle_;
    sigc::connection announceIdle_;
    std::vector<sigc::connection> watches_;
};

}  // namespace kebro::reports
