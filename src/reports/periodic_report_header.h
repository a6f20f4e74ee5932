#pragma once
// The top of the periodic reports page: the title, the ledger, interval-kind and year selectors,
// "Export CSV" and "Print Statement"; below it the five totals cards of the year.
#include <gtkmm.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reports/periodic_reports_kit.h"
#include "reports/periodic_reports_model.h"

namespace kebro::reports {

struct ReportHeaderActions {
    std::function<void(std::optional<std::int64_t>)> selectLedgerAccount;
    std::function<void(ReportIntervalMode)> selectIntervalMode;
    std::function<void(int)> selectYear;
    std::function<void()> exportCsv;
    std::function<void()> printStatement;
};

class PeriodicReportHeader : public Gtk::Box {
public:
    explicit PeriodicReportHeader(ReportHeaderActions actions);
    ~PeriodicReportHeader() override { layoutIdle_.disconnect(); }
    // The width it has: its controls stand on one line when they fit.
    void fitWidth(int width);
    // Shows the state's choices and offers its ledgers and years.
    void update(const PeriodicReportsScreenState& state);

    Gtk::ComboBoxText& ledgerSelector() { return ledger_; }
    Gtk::ComboBoxText& intervalSelector() { return interval_; }
    Gtk::ComboBoxText& yearSelector() { return year_; }
    Gtk::Button& exportButton() { return export_; }
    Gtk::Button& printButton() { return print_; }

private:
    void onLedgerChanged();
    void onIntervalChanged();
    void onYearChanged();

    ReportHeaderActions actions_;
    Gtk::Box controls_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Box selectors_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 10};
    sigc::connection layoutIdle_;
    Gtk::ComboBoxText ledger_;
    Gtk::ComboBoxText interval_;
    Gtk::ComboBoxText year_;
    Gtk::Button export_;
    Gtk::Button print_;
    std::vector<std::pair<std::string, std::string>> ledgerItems_;
    std::vector<int> yearItems_;
    bool updating_ = false;
};

class TotalsCards : public Gtk::Grid {
public:
    TotalsCards();
    ~TotalsCards() override;
    void update(const PeriodicReportsScreenState& state);
    // The width the cards share; they stand five on a line, or two per line when that is too tight.
    void fitWidth(int width);
    bool fiveOnALine() const { return fiveOnALine_; }
    const std::vector<TotalsCard>& shown() const { return shown_; }

private:
    class Card;
    void arrange();

    std::array<std::unique_ptr<Card>, 5> cards_;
    std::vector<TotalsCard> shown_;
    bool fiveOnALine_ = true;
    bool arranged_ = false;
    sigc::connection arrangeIdle_;
};

}  // namespace kebro::reports
