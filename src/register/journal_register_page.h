#pragma once
// The journal register of one account: a toolbar (title, search, the action buttons, the balance
// badge) over a grid of the account's entries with the balance after each one, sortable by any
// header, with resizable columns and paging by 500. The rows come from JournalRegisterPageState;
// this class only draws them and forwards input. The status chip toggles an entry's reconciled mark,
// the one write the page makes itself; every other button goes through RegisterHooks.
//
// The grid is a Gtk::TreeView with fixed-height rows over a list of row numbers, so only the rows in
// view are drawn whatever the count.
//
// The toolbar is one row while the title, the controls and the balance badge fit side by side;
// narrower, the controls move to a second row under the title and the badge, so the balance is never
// scrolled away with them. The controls scroll sideways only when even their own row is too narrow.
//
// Widget names for tests: "journal-register", "register-title", "register-subtitle",
// "register-search", "register-sync-bank", "register-import-file", "register-write-check",
// "register-transfer-funds", "register-new-entry", "register-balance", "register-controls" (the scrolling row of the search
// and the buttons), "register-grid",
// "register-header-<column key>", "register-resize-<column key>", "register-paging",
// "register-load-more", "register-load-all", "register-empty", "register-empty-import",
// "register-empty-add", "register-loading", "register-error".
#include <gtkmm.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/alive.h"
#include "platform/providers.h"
#include "register/journal_register_model.h"
#include "register/register_hooks.h"
#include "store/rows.h"

namespace kebro::journal {

class StatusChipRenderer;

class JournalRegisterPage : public Gtk::Stack {
public:
    JournalRegisterPage(ProviderScope& scope, store::Account account, RegisterHooks hooks = {});
    ~JournalRegisterPage() override;

    JournalRegisterPageState& state() { return state_; }
    // Tells the page's flows whether it is still shown.
    Alive::Watch watch() const { return alive_.watch(); }
    const store::Account& account() const { return account_; }
    // What the last build drew.
    const std::vector<RegisterRow>& rows() const { return *rows_; }
    bool hasMore() const { return hasMore_; }
    std::int64_t currentBalance() const { return sources_.currentBalance; }

    // Sets `reconciled` of the entry to the opposite of what the grid shows, unless it is voided.
    // A failure is logged only; the chip keeps its mark.
    void toggleReconciledMark(const store::Transaction& entry);
    // The same as a tap on the row's cell in `columnKey` ("status", "category", or any other for the
    // edit dialog).
    void activateRow(std::size_t row, std::string_view columnKey);

    // Controls, for tests.
    Gtk::Label& titleLabel() { return title_; }
    Gtk::Label& balanceBadge() { return badge_; }
    // Whether the toolbar holds everything in one row (else the controls are on a second one).
    bool toolbarInOneRow() const { return toolbarOneRow_; }
    Gtk::SearchEntry& searchEntry() { return search_; }
    Gtk::Button& syncBankButton() { return syncBank_; }
    Gtk::TreeView& grid() { return tree_; }
    Gtk::Widget& headerCell(std::size_t column) { return *headerCells_.at(column); }
    Gtk::Widget& resizeHandle(std::size_t column) { return *handles_.at(column); }
    Gtk::Label& headerLabel(std::size_t column) { return *headerLabels_.at(column); }
    Gtk::Widget& pagingLine() { return paging_; }
    Gtk::Widget& emptyNotice() { return empty_; }
    Gtk::Button& loadMoreButton() { return loadMore_; }
    Gtk::Button& loadAllButton() { return loadAll_; }
    // The text of a row's cell as drawn, for tests (`columnKey` as in kRegisterColumns).
    std::string cellText(std::size_t row, std::string_view columnKey) const;

private:
    void buildToolbar();
    void fitToolbar();
    bool toolbarFitsOneRow();
    void placeControls(bool oneRow);
    void buildGrid();
    void buildEmptyNotice();
    void watchEntries();
    void onEntries(const AsyncValue<EntryList>& value);
    void onAccounts(const AsyncValue<AccountList>& value);
    void onCategories(const AsyncValue<CategoryList>& value);
    void rebuild();
    void renderHeader();
    void applyWidths();
    // The width a money cell needs for the widest amount among the rows.
    double moneyCellWidth();
    void fillStore();
    void applyDark(bool dark);
    void runHook(const RegisterHooks::AccountAction& hook, const char* unavailable);
    void newEntry();
    void showMessage(const std::string& text);
    std::int64_t balanceOutsideNamespace();
    bool onGridPress(GdkEventButton* event);
    void activateCell(const Gtk::TreeModel::Path& path, const Gtk::TreeViewColumn* column);
    const RegisterRow* rowAt(const Gtk::TreeModel::const_iterator& it) const;

    ProviderScope& scope_;
    store::Account account_;
    RegisterHooks hooks_;
    JournalRegisterPageState state_;
    Alive alive_;

    AsyncValue<EntryList> entriesValue_ = AsyncValue<EntryList>::loading();
    RegisterSources sources_;
    bool accountsKnown_ = false;
    bool accountListed_ = false;
    std::optional<std::int64_t> fallbackBalance_;
    std::shared_ptr<const EntryList> fallbackFor_;
    bool hasMore_ = false;
    const std::vector<RegisterRow>* rows_;
    const std::vector<RegisterRow> noRows_;
    std::optional<RegisterLookups> lookups_;
    int filledComputation_ = -1;
    double moneyWidth_ = 0;
    int fittedFor_ = -1;
    sigc::connection refit_;
    std::shared_ptr<const EntryList> filledSource_;
    bool dark_ = false;

    Gtk::Spinner spinner_;
    Gtk::Label error_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 0};

    // Toolbar.
    Gtk::Box toolbar_{Gtk::ORIENTATION_VERTICAL, 10};
    Gtk::Box topRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Box bottomRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
    bool toolbarOneRow_ = true;
    sigc::connection toolbarRefit_;
    Gtk::Box titleColumn_{Gtk::ORIENTATION_VERTICAL, 2};
    Gtk::Label title_;
    Gtk::Label subtitle_;
    Gtk::ScrolledWindow controlsScroll_;
    Gtk::Box controls_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::SearchEntry search_;
    Gtk::Button syncBank_;
    Gtk::Button importFile_;
    Gtk::Button writeCheck_;
    Gtk::Button transferFunds_;
    Gtk::Button newEntry_;
    Gtk::Label badge_;
    Gtk::Separator toolbarLine_;

    // Grid.
    Gtk::ScrolledWindow gridScroll_;
    Gtk::Box gridBox_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 0};
    std::array<Gtk::EventBox*, kRegisterColumnCount> headerCells_{};
    std::array<Gtk::Label*, kRegisterColumnCount> headerLabels_{};
    std::array<Gtk::EventBox*, kRegisterColumnCount> handles_{};
    double dragX_ = 0;
    Gtk::Separator headerLine_;
    Gtk::Stack body_;
    Gtk::ScrolledWindow treeScroll_;
    Gtk::TreeView tree_;
    Gtk::TreeModelColumnRecord record_;
    Gtk::TreeModelColumn<int> indexColumn_;
    Glib::RefPtr<Gtk::ListStore> store_;
    std::array<Gtk::TreeViewColumn*, kRegisterColumnCount + 1> columns_{};
    std::unique_ptr<StatusChipRenderer> chipRenderer_;
    Gtk::Box paging_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Label pagingText_;
    Gtk::Button loadMore_;
    Gtk::Button loadAll_;
    Gtk::Box empty_{Gtk::ORIENTATION_VERTICAL, 10};

    std::vector<sigc::connection> watches_;
    sigc::connection entriesWatch_;
};

}  // namespace kebro::journal
