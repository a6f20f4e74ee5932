#pragma once
// The focused period's card: the inspector's drill-down header, the category allocations (one tile
// per flow with its share of the period's money; a tap filters the itemized list by that flow) and
// the itemized list, which lives as long as the card so its search field keeps focus.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "reports/itemized_list.h"
#include "reports/period_inspector.h"
#include "reports/periodic_reports_model.h"

namespace kebro::reports {

struct PeriodCardActions {
    InspectorActions inspector;
    std::function<void(const std::string& flowName)> toggleCategoryFilter;
    std::function<void()> clearCategoryFilter;
    ItemizedListActions itemized;
};

class PeriodCardView : public Gtk::Box {
public:
    explicit PeriodCardView(PeriodCardActions actions);
    ~PeriodCardView() override;
    // `focusChanged`: the period, its filter or the report changed, so the header and the tiles are
    // made again; otherwise only the itemized list follows.
    void update(const PeriodicReportsScreenState& state, bool dark, bool focusChanged);

    ItemizedList& itemizedList() { return itemized_; }
    std::size_t tileCount() const { return tiles_.size(); }
    Gtk::Widget* tile(std::size_t index) { return index < tiles_.size() ? tiles_[index] : nullptr; }

private:
    class Tile;
    class TileGrid;
    void buildAllocations(const PeriodicReportsScreenState& state, bool dark);

    PeriodCardActions actions_;
    Gtk::Box drilldown_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box allocations_{Gtk::ORIENTATION_VERTICAL, 12};
    std::unique_ptr<TileGrid> grid_;
    std::vector<Gtk::Widget*> tiles_;
    ItemizedList itemized_;
    std::optional<std::string> shownFilter_;
};

}  // namespace kebro::reports
