#pragma once
// The dashboard, page 0 of the main screen: a header with the engine chip and the period menu, five
// key figures for the chosen period, three cards that start the main screen's import, reports and
// backup actions, and the income-versus-expenses report of the period. It only reads: the figures
// follow the accounts' balances, the books' sums of the chosen period, the years with entries and
// the categories; the chip follows the ledger server. It never holds the entries themselves.
//
// Built by the main screen with its three actions; the import action may be empty while statement
// import is not part of the program, and its card then says so and cannot be pressed.
#include <gtkmm.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/alive.h"
#include "platform/providers.h"
#include "reports/income_vs_expenses_report.h"
#include "shell/dashboard/dashboard_model.h"
#include "widgets/dollar_format.h"
#include "store/flow_providers.h"
#include "store/sidecar_manager.h"

namespace kebro::shell {
using namespace kebro::widgets;

// The page's static money format.
const DollarFormat& dashboardDollarFormat();

struct DashboardActions {
    // Switches the main screen to the analytics and reports page.
    std::function<void()> onOpenReports;
    // Opens the statement import dialog and selects the account that received the statement.
    std::function<void()> onImportStatement;
    // Runs the encrypted backup with its dialogs.
    std::function<void()> onStartBackup;
};

// What the page reads, replaceable for tests.
struct DashboardEnvironment {
    // The provider scope; appScope() when none.
    ProviderScope* scope = nullptr;
    // The clock the periods are computed from; the system clock when empty.
    DashboardClock clock;
    // The ledger server's manager; the one of sidecarManagerProvider when none.
    SidecarManager* sidecar = nullptr;
};

class DashboardPage : public Gtk::ScrolledWindow {
public:
    explicit DashboardPage(DashboardActions actions, DashboardEnvironment environment = {});
    ~DashboardPage() override;

    DashboardPageState& state() { return state_; }
    // Stores a period as the menu does and redraws.
    void choosePeriod(const std::string& period);

    // What is shown now, for tests and the accessibility tree.
    std::string engineChipText() const { return chipLabel_.get_text(); }
    const std::optional<DashboardKpis>& kpis() const { return kpis_; }
    std::vector<std::string> periodMenuOptions() const { return menuOptions_; }
    std::string periodMenuShown() const;
    reports::IncomeVsExpensesReport& report() { return report_; }
    // Whether a refresh, a new layout or the report's drawing still waits on idle: until none does,
    // what is painted is not yet all the page will show.
    bool updatePending() const { return refreshIdle_.connected() || layoutIdle_.connected() || report_.renderPending(); }
    Gtk::Button& engineChip() { return chip_; }

protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    class KpiCard;
    class FeatureCard;

    void buildHeader();
    void buildKpis();
    void buildFeatures();
    void applyLayout(const DashboardLayout& layout);
    // Whether the engine chip and the period menu fit side by side in the content width.
    bool controlsFit() const;
    void updateChip();
    void updateMenu(const std::vector<std::string>& options, std::size_t shown);
    void applyDark(bool dark);
    void scheduleRefresh();
    void refresh();
    // Watches the sums of the span `key`, and lets go of those of the span shown before.
    void followSums(const store::FlowSpanKey& key);
    void onMenuChanged();

    ProviderScope& scope_;
    SidecarManager& sidecar_;
    DashboardActions actions_;
    DashboardPageState state_;
    Alive alive_;

    Gtk::Box root_{Gtk::ORIENTATION_VERTICAL, 0};

    // Header parts, arranged anew when the width crosses a breakpoint.
    Gtk::Box headerArea_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box brand_{Gtk::ORIENTATION_HORIZONTAL, 14};
    Gtk::Button chip_;
    Gtk::Box chipContent_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Box chipDot_;
    Gtk::DrawingArea chipBolt_;
    Gtk::Label chipLabel_;
    Gtk::ComboBox periodMenu_;
    Glib::RefPtr<Gtk::ListStore> periodStore_;
    Gtk::TreeModelColumn<Glib::ustring> periodColumn_;
    Gtk::TreeModelColumnRecord periodColumns_;
    std::vector<std::string> menuOptions_;
    bool updatingMenu_ = false;

    // Key figures: loading, failed, or the five cards.
    Gtk::Stack kpiStack_;
    Gtk::Box kpiLoading_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Spinner kpiSpinner_;
    Gtk::Label kpiError_;
    Gtk::Box kpiArea_{Gtk::ORIENTATION_VERTICAL, 0};
    std::array<std::unique_ptr<KpiCard>, 5> kpiCards_;
    std::optional<DashboardKpis> kpis_;

    Gtk::Box featureArea_{Gtk::ORIENTATION_VERTICAL, 0};
    std::array<std::unique_ptr<FeatureCard>, 3> featureCards_;

    // The span whose sums the page watches now.
    std::optional<store::FlowSpanKey> sumsKey_;
    sigc::connection sumsWatch_;

    reports::IncomeVsExpensesReport report_;

    std::optional<DashboardLayout> layout_;
    bool controlsOnOneLine_ = false;
    int areaWidth_ = 0;
    sigc::connection layoutIdle_;
    sigc::connection refreshIdle_;
    std::vector<sigc::connection> watches_;
};

}  // namespace kebro::shell
