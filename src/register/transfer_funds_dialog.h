#pragma once
// The "Transfer Funds" dialog over TransferFundsDialogState: the two account drop-downs with the
// swap between them, the amount with its quick-add and "Pay Balance" buttons, date and note, and
// under "More Options" the payee and a cascade category picker. "Complete Transfer" records one
// entry through the repository and ignores presses while it runs.
//
// Widget names: "transfer-funds-dialog", "transfer-from", "transfer-to", "transfer-swap",
// "transfer-amount", "transfer-amount-message", "transfer-add-<step>", "transfer-pay-balance",
// "transfer-date", "transfer-memo", "transfer-advanced", "transfer-category-summary", "transfer-payee",
// "transfer-cancel", "transfer-submit", "transfer-close".
#include <gtkmm.h>

#include <memory>
#include <optional>

#include "accounts/category_cascade_picker.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "register/entry_dialog_kit.h"
#include "register/transfer_funds_model.h"

namespace kebro::journal {

class TransferFundsDialog : public EntryDialogCard {
public:
    TransferFundsDialog(std::optional<store::Account> initialAccount, bool dark);
    ~TransferFundsDialog() override;

    TransferFundsDialogState& state() { return state_; }
    // The action of "Complete Transfer".
    void submitTransferFunds();

private:
    void onAccounts(const AsyncValue<AccountList>& value);
    void fillAccountMenus();
    void render();
    // Shows a refusal of the account choice, when there is one.
    void refuse(const std::optional<std::string>& refusal);
    Task<void> runSubmit(Alive::Watch alive);
    Task<void> pickDate(Alive::Watch alive);
    CategoryList categories() const;

    TransferFundsDialogState state_;
    bool dark_;
    bool filling_ = false;
    Alive alive_;

    Gtk::Stack stack_;
    Gtk::Spinner spinner_;
    Gtk::Label error_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::ComboBoxText from_;
    Gtk::ComboBoxText to_;
    Gtk::Button swap_;
    Gtk::Entry amount_;
    Gtk::Label amountMessage_;
    Gtk::Button payBalance_;
    Gtk::Button date_;
    Gtk::Entry memo_;
    Gtk::Button advanced_;
    Gtk::Label categorySummary_;
    Gtk::Box advancedBox_{Gtk::ORIENTATION_VERTICAL, 10};
    Gtk::Entry payee_;
    std::unique_ptr<accounts::CategoryCascadePicker> category_;
    Gtk::Button cancel_{"Cancel"};
    Gtk::Button submit_;
    sigc::connection accountsWatch_;
    sigc::connection categoriesWatch_;
};

// Shows the dialog (a tap outside closes it); true after a recorded transfer, else none.
Task<std::optional<bool>> showTransferFundsDialog(Gtk::Widget& context, std::optional<store::Account> initialAccount);

}  // namespace kebro::journal
