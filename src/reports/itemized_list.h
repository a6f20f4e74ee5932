#pragma once
// The itemized list of the focused period: a header with the count badge, the type chips and the
// toggle; when open, a search field and a sort menu, then the rows (or an empty state with "Reset
// All Filters"). The rows are drawn, and only those in view, so a period of many thousands of
// entries costs no more than a screenful; the search field lives as long as the list, so typing
// keeps its focus and caret.
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reports/periodic_reports_model.h"

namespace kebro::reports {

struct ItemizedListActions {
    std::function<void()> toggleItemizedList;
    std::function<void()> expandItemizedList;
    std::function<void(const std::string&)> setItemTypeFilter;
    std::function<void(const std::string&)> storeSearchQuery;
    std::function<void()> clearItemSearch;
    std::function<void(const std::optional<std::string>&)> storeItemSortKey;
    std::function<void()> resetItemFilters;
};

// One drawn row's texts and colours.
struct ItemRowLook {
    std::string payee;
    std::string memo;          // trimmed; empty when none
    std::string checkNumber;   // empty when none
    std::string categoryLabel;
    Argb categoryColour = 0;
    std::string date;
    std::string amount;        // "+ $1,000.00"
    bool inflow = false;
    bool reconciled = false;
};
ItemRowLook itemRowLook(const store::Transaction& entry, const PeriodicReportsScreenState& state);

class ItemizedList : public Gtk::Box {
public:
    explicit ItemizedList(ItemizedListActions actions);
    ~ItemizedList() override;
    void update(const PeriodicReportsScreenState& state, bool dark);

    // For tests and the accessibility tree.
    std::string badgeText() const { return badge_.get_text(); }
    Gtk::Entry& searchField() { return search_; }
    Gtk::ComboBoxText& sortMenu() { return sort_; }
    bool narrow() const { return narrow_; }
    std::size_t rowCount() const;

protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    class Rows;
    void placeChips();
    void updateChips(const PeriodicReportsScreenState& state);

    ItemizedListActions actions_;
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Label badge_;
    Gtk::Box headerChips_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Button toggle_;
    Gtk::Label toggleText_;
    Gtk::Image toggleIcon_;
    Gtk::Box collapsed_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Label collapsedText_;
    Gtk::Box expanded_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Entry search_;
    Gtk::ComboBoxText sort_;
    Gtk::ScrolledWindow chipScroller_;
    Gtk::Box narrowChips_{Gtk::ORIENTATION_HORIZONTAL, 8};
    std::vector<Gtk::Button*> chips_;
    Gtk::Box empty_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Label emptyHint_;
    Gtk::Button reset_;
    std::unique_ptr<Rows> rows_;
    bool narrow_ = false;
    bool updating_ = false;
    int width_ = 0;
    sigc::connection layoutIdle_;
};

}  // namespace kebro::reports
