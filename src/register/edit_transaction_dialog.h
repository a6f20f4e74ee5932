#pragma once
// The "Edit Transaction Record" dialog over EditEntryState. "Save Changes" writes the row in place,
// ignores presses while it runs, and offers the bulk step when the category changed.
//
// Widget names: "edit-entry-dialog", "edit-reconciled-notice", "edit-date", "edit-payee", "edit-category",
// "edit-counter", "edit-counter-note", "edit-amount", "edit-memo", "edit-check", "edit-void", "edit-cancel",
// "edit-save".
#include <gtkmm.h>

#include "platform/async/alive.h"
#include "register/edit_transaction_model.h"
#include "register/entry_dialog_kit.h"

namespace kebro::journal {

class EditTransactionDialog : public EntryDialogCard {
public:
    EditTransactionDialog(EditEntryState state, bool dark);
    ~EditTransactionDialog() override;

    EditEntryState& state() { return state_; }
    // The action of "Save Changes".
    void save();

private:
    void render();
    // Says when a changed check number is one a PRN batch printed on the account it is drawn on.
    void showCheckNote();
    Task<void> runSave(Alive::Watch alive);
    Task<void> pickCategory(Alive::Watch alive);
    Task<void> pickDate(Alive::Watch alive);

    EditEntryState state_;
    bool dark_;
    bool saving_ = false;
    bool saved_ = false;
    Alive alive_;

    Gtk::Button date_;
    Gtk::Entry payee_;
    Gtk::Button category_;
    Gtk::Label categoryName_;
    Gtk::ComboBoxText counter_;
    Gtk::Label counterNote_;
    Gtk::Entry amount_;
    Gtk::Entry memo_;
    Gtk::Entry check_;
    CheckNumberNote checkNote_{"edit-check-note"};
    Gtk::Switch void_;
    Gtk::Label voidTitle_{"Void Transaction"};
    Gtk::Button cancel_{"Cancel"};
    Gtk::Button save_{"Save Changes"};
};

// Opens the dialog for an entry of the register of `account`.
void openEditTransactionDialog(Gtk::Widget& context, const store::Account& account, const store::Transaction& entry,
                               const AccountList& accounts, const CategoryList& categories);

}  // namespace kebro::journal
