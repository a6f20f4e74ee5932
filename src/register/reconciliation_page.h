#pragma once
// The "Bank Account Reconciliation" page: the account dropdown, the statement panel (closing day,
// beginning and ending balance), the summary of the ticked entries, the checklist toolbar and the
// list of candidate entries. The state and every rule live in ReconciliationPageState and
// reconciliation_checklist.h; this class draws them and forwards input.
//
// A keystroke in a balance field redraws the summary only; ticks, the filter and a new delivery of
// entries redraw the list, which is a Gtk::TreeView with fixed-height rows over a list of row
// numbers, so only the rows in view are drawn whatever the count. "Finish Reconciliation" and
// "Reset All [R] Locks" ignore presses while their write runs.
//
// Widget names for tests: "reconciliation-page", "reconciliation-account", "reconciliation-no-accounts",
// "reconciliation-date", "reconciliation-beginning", "reconciliation-sync", "reconciliation-ending",
// "reconciliation-loading", "reconciliation-error", "reconciliation-summary", "reconciliation-status",
// "reconciliation-line-<n>" (values of the six summary lines, 0 to 5), "reconciliation-target",
// "reconciliation-calculated", "reconciliation-difference", "reconciliation-heading",
// "reconciliation-show-reconciled", "reconciliation-select-all", "reconciliation-uncheck-all",
// "reconciliation-reset", "reconciliation-finish", "reconciliation-list", "reconciliation-empty";
// dialogs "reconciliation-unbalanced", "reconciliation-done", "reconciliation-reset-confirm".
#include <gtkmm.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "register/reconciliation_checklist.h"
#include "register/reconciliation_model.h"
#include "store/rows.h"

namespace kebro::journal {

class ReconciliationPage : public Gtk::ScrolledWindow {
public:
    ReconciliationPage(ProviderScope& scope, std::optional<store::Account> account);
    ~ReconciliationPage() override;

    ReconciliationPageState& state() { return state_; }
    Alive::Watch watch() const { return alive_.watch(); }
    // What the last drawing listed and totalled.
    const ListedEntries& listed() const { return listed_; }
    const ClearedTotals& totals() const { return totals_; }
    bool isFinishing() const { return finishing_; }
    bool isResetting() const { return resetting_; }

    // The main screen hands the page its account again (a row with changed data, say).
    void setPageAccount(const std::optional<store::Account>& account);

    // The actions behind the controls.
    void selectReconciliationAccount(std::int64_t accountId);
    void syncBeginningBalance();
    // A statement day picked (midnight of it); the ticks stay.
    void setStatementEndingDate(sql::DateTime day);
    void toggleClearedItem(std::size_t listedRow);
    void selectAll();
    void uncheckAll();
    void setShowReconciled(bool show);
    void finishReconciliation();
    void resetReconciledMarks();

    // The text of a list row's cells as drawn: "payee", "badge", "subtitle", "amount".
    std::string rowText(std::size_t listedRow, std::string_view part) const;

private:
    void buildHeader();
    void buildStatementPanel();
    void buildChecklist();
    void buildSummary();
    void buildToolbar();
    void buildList();

    void onAccounts(const AsyncValue<std::vector<store::Account>>& value);
    void onCategories(const AsyncValue<CategoryList>& value);
    void onEntries(const AsyncValue<EntryList>& value);
    void watchEntries();
    void afterAccountChange(bool loadBaseline);
    void scheduleBaseline();
    Task<void> loadReconciliationBaseline(Alive::Watch alive, std::int64_t accountId, bool afterFrame);
    Task<void> runFinish(Alive::Watch alive);
    Task<void> runReset(Alive::Watch alive);
    Task<void> pickStatementEndingDate(Alive::Watch alive);

    void relist();
    void recomputeTotals();
    void renderAll();
    void renderDropdown();
    void renderStatement();
    void renderBelow();
    void renderSummary();
    void renderList();
    void renderButtons();
    void applyDark(bool dark);
    void showReconciledDialog(const FinishPlan& plan);
    std::string accountName() const;

    ProviderScope& scope_;
    ReconciliationPageState state_;
    Alive alive_;
    bool dark_ = false;
    bool finishing_ = false;
    bool resetting_ = false;
    bool filling_ = false;
    bool wideSummary_ = true;

    AsyncValue<std::vector<store::Account>> accountsValue_ = AsyncValue<std::vector<store::Account>>::loading();
    std::vector<store::Account> kept_;
    ReconciliationCategories categories_;
    AsyncValue<EntryList> entriesValue_ = AsyncValue<EntryList>::loading();
    std::shared_ptr<const EntryList> entries_;
    std::optional<ReconciliationKey> watchedKey_;
    // The bucket of each entry of entries_, for the account bucketsAccount_ and the categories as
    // they were; stale once either list is replaced.
    EntryBuckets buckets_;
    std::int64_t bucketsAccount_ = 0;
    bool bucketsStale_ = true;
    ListedEntries listed_;
    ClearedTotals totals_;

    Gtk::Box page_{Gtk::ORIENTATION_VERTICAL, 20};
    // Header.
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 16};
    Gtk::Stack dropdownArea_;
    Gtk::ComboBoxText dropdown_;
    Gtk::Label noAccounts_{"No visible accounts"};
    // Statement panel.
    Gtk::Grid panel_;
    Gtk::Button date_;
    Gtk::Label dateLabel_;
    Gtk::Entry beginning_;
    Gtk::Button sync_;
    Gtk::Entry ending_;
    // Below the panel.
    Gtk::Stack below_;
    Gtk::Spinner spinner_;
    Gtk::Label error_;
    Gtk::Box checklist_{Gtk::ORIENTATION_VERTICAL, 16};
    // Summary card.
    Gtk::Box summary_{Gtk::ORIENTATION_VERTICAL, 14};
    Gtk::Label status_;
    Gtk::Box lines_{Gtk::ORIENTATION_HORIZONTAL, 24};
    std::array<Gtk::Label*, 6> lineValues_{};
    std::array<Gtk::Label*, 4> lineBadges_{};
    Gtk::Label target_;
    Gtk::Label calculated_;
    Gtk::Label difference_;
    // Toolbar.
    Gtk::FlowBox toolbar_;
    Gtk::Label heading_;
    Gtk::CheckButton showReconciled_{"Show already reconciled"};
    Gtk::Button selectAll_;
    Gtk::Button uncheckAll_;
    Gtk::Button reset_;
    Gtk::Button finish_;
    // List card.
    Gtk::Stack listArea_;
    Gtk::ScrolledWindow listScroll_;
    Gtk::TreeView tree_;
    Gtk::TreeModelColumnRecord record_;
    Gtk::TreeModelColumn<int> indexColumn_;
    Glib::RefPtr<Gtk::ListStore> store_;
    Gtk::CellRendererToggle* tick_ = nullptr;
    Gtk::CellRendererText* text_ = nullptr;
    Gtk::CellRendererText* amount_ = nullptr;
    Gtk::Label empty_;

    std::vector<sigc::connection> watches_;
    sigc::connection entriesWatch_;
};

}  // namespace kebro::journal
