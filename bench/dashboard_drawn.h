#pragma once
// Waiting until everything the dashboard shows is painted: the key figures, the income-versus-expenses
// report with its ring and breakdowns, and the years menu. The report and the menu follow the figures
// on idles of their own, so a frame painted right after the figures change still shows them as before.
#include <gtkmm.h>

#include <functional>

#include "bench/display_bench.h"
#include "platform/providers.h"
#include "shell/dashboard/dashboard_page.h"
#include "store/flow_providers.h"

namespace kebro::bench {

// Whether the page shows, with nothing of it left waiting on idle, the key figures, a report that
// agrees with them and the menu of the years the books hold; `alsoReady` adds the caller's own check.
inline bool dashboardShowsAll(shell::DashboardPage& page, ProviderScope& scope, const std::function<bool()>& alsoReady) {
    if (page.updatePending() || !page.kpis()) return false;
    if (alsoReady && !alsoReady()) return false;
    const auto& years = scope.read(store::entryYearsProvider);
    if (!years.hasData() || page.periodMenuOptions() != page.state().periodOptions(years.value())) return false;
    const auto& analysis = page.report().analysis();
    return analysis && analysis->totalIncomeCents == page.kpis()->periodRevenue &&
           analysis->totalExpensesCents == page.kpis()->periodExpenses;
}

// Spins until dashboardShowsAll, then until a frame is painted after which nothing of the page waits
// any more (a paint can lay the page out anew, and that can change what the report draws).
inline bool waitForDashboardDrawn(Gtk::Window& window, shell::DashboardPage& page, ProviderScope& scope,
                                  const std::function<bool()>& alsoReady, int timeoutMs) {
    for (int rounds = 0; rounds < 20; ++rounds) {
        if (!spinUntil([&] { return dashboardShowsAll(page, scope, alsoReady); }, timeoutMs)) return false;
        if (!waitForPaint(window)) return false;
        if (!page.updatePending()) return true;
    }
    return false;
}

}  // namespace kebro::bench
