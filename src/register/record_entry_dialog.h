#pragma once
// The "Record Double-Entry Transaction" dialog over RecordEntryState: mode chips, primary account,
// date, payee, check number, amount, category, counter account, memo, the cleared switch and the
// double-entry preview. "Record Transaction" posts through submitNewEntry and ignores presses while
// a post runs; a refused input shows its message and keeps the dialog open.
//
// Widget names: "record-entry-dialog", "record-mode-payment", "record-mode-deposit",
// "record-mode-transfer", "record-primary", "record-date", "record-payee", "record-check",
// "record-amount", "record-category", "record-counter", "record-memo", "record-cleared",
// "record-preview-amount", "record-preview-debit", "record-preview-credit", "record-cancel",
// "record-submit".
#include <gtkmm.h>

#include <array>
#include <optional>

#include "platform/async/alive.h"
#include "register/entry_dialog_kit.h"
#include "register/record_entry_model.h"

namespace kebro::journal {

class RecordEntryDialog : public EntryDialogCard {
public:
    RecordEntryDialog(RecordEntryState state, bool dark);
    ~RecordEntryDialog() override;

    RecordEntryState& state() { return state_; }
    bool isSubmitting() const { return submitting_; }
    // The action of "Record Transaction".
    void submit();

private:
    void buildBody();
    void render();
    // Says when the typed number is one a PRN batch printed on the account the check is drawn on.
    void showCheckNote();
    // The mode's colour on the header icon and the chosen chip; redone only when the mode changes.
    void tintForMode();
    void fillCounterMenu();
    Task<void> runSubmit(Alive::Watch alive);
    Task<void> pickCategory(Alive::Watch alive);
    Task<void> pickDate(Alive::Watch alive);
    widgets::ModalHost* host();

    RecordEntryState state_;
    bool dark_;
    bool submitting_ = false;
    bool recorded_ = false;
    bool filling_ = false;
    Alive alive_;

    std::array<Gtk::Button, 3> chips_;
    Gtk::ComboBoxText primary_;
    Gtk::Button date_;
    Gtk::Entry payee_;
    Gtk::Entry check_;
    CheckNumberNote checkNote_{"record-check-note"};
    Gtk::Entry amount_;
    Gtk::Button category_;
    Gtk::Label categoryName_;
    Gtk::ComboBoxText counter_;
    Gtk::Label counterCaption_;
    Gtk::Label payeeCaption_;
    Gtk::Entry memo_;
    Gtk::Switch cleared_;
    Gtk::Label previewAmount_;
    Gtk::Label previewDebit_;
    Gtk::Label previewCredit_;
    Gtk::Button cancel_{"Cancel"};
    Gtk::Button record_;
    Glib::RefPtr<Gtk::CssProvider> iconTint_ = Gtk::CssProvider::create();
    std::array<Glib::RefPtr<Gtk::CssProvider>, 3> chipTints_;
    std::optional<TransactionEntryMode> tintedMode_;
};

// Opens the dialog for the register of `account`; with no active account it shows
// "Please create an active account before adding transactions." instead.
void openRecordTransactionDialog(Gtk::Widget& context, const store::Account& account, const AccountList& accounts,
                                 const CategoryList& categories);

}  // namespace kebro::journal
