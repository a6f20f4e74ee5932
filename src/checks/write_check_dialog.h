#pragma once
// "Issue Physical Bank Check": the write-check form drawn like a bank check, in a movable panel. It
// renders a WriteCheckDialogState, follows the accounts, categories and payees of the books while
// shown, and forwards the user's input; the post itself is the state's.
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks/date_popover.h"
#include "checks/write_check_model.h"
#include "platform/async/alive.h"
#include "platform/providers.h"
#include "store/rows.h"

namespace kebro::checks {

class WriteCheckDialog : public Gtk::Box {
public:
    WriteCheckDialog(ProviderScope& scope, std::optional<store::Account> account);
    ~WriteCheckDialog() override;

    WriteCheckDialogState& state() { return *state_; }

    // For tests and assistive technology alike, every control is also named.
    Gtk::Entry& checkNumberEntry() { return checkNumber_; }
    Gtk::Entry& payeeEntry() { return payee_; }
    Gtk::Entry& amountEntry() { return amount_; }
    Gtk::Entry& memoEntry() { return memo_; }
    Gtk::Label& wordsLabel() { return words_; }
    Gtk::Label& bankNameLabel() { return bankName_; }
    Gtk::Label& micrLabel() { return micr_; }
    Gtk::ComboBoxText& accountMenu() { return accountMenu_; }
    Gtk::Button& payeeChoiceButton() { return payeeChoice_; }
    Gtk::Button& categoryButton() { return categoryChoice_; }
    Gtk::Button& postButton() { return post_; }
    Gtk::Button& cancelButton() { return cancel_; }
    Gtk::Button& dateButton() { return dateButton_; }
    Gtk::Label& dateLabel() { return dateLabel_; }
    DatePopover& datePopover() { return *datePopover_; }

private:
    Gtk::Widget& buildHeader();
    Gtk::Widget& buildCheck();
    Gtk::Widget& buildBankBlock();
    Gtk::Widget& buildNumberAndDate();
    Gtk::Widget& buildPayeeRow();
    Gtk::Widget& buildMemoAndSignature();
    Gtk::Widget& buildButtons();
    void render();
    void renderAccounts();
    void applyTheme(bool dark);
    void choosePayee();
    void chooseCategory();
    void showDatePicker();
    void setError(Gtk::Label& label, const std::optional<std::string>& error);

    ProviderScope& scope_;
    std::unique_ptr<WriteCheckDialogState> state_;
    bool rendering_ = false;
    std::vector<store::Account> offeredAccounts_;
    std::vector<std::string> payees_;
    std::vector<store::Category> categories_;
    bool accountsLoaded_ = false;
    bool categoriesLoaded_ = false;

    std::unique_ptr<Gtk::Widget> header_;
    Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::ScrolledWindow scroller_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Box check_{Gtk::ORIENTATION_VERTICAL, 14};

    Gtk::Stack bankStack_;
    Gtk::Label bankName_;
    Gtk::Label bankNumbers_;
    Gtk::ComboBoxText accountMenu_;

    Gtk::Entry checkNumber_;
    Gtk::Label checkNumberError_;
    Gtk::Label checkNumberNote_;
    Gtk::Button dateButton_;
    Gtk::Label dateLabel_;
    std::unique_ptr<DatePopover> datePopover_;

    Gtk::Button payeeChoice_;
    Gtk::Label payeeChoiceLabel_;
    Gtk::Entry payee_;
    Gtk::Label payeeError_;
    Gtk::Entry amount_;
    Gtk::Label amountError_;

    Gtk::Label words_;
    Gtk::Button categoryChoice_;
    Gtk::Label categoryLabel_;
    Gtk::Entry memo_;
    Gtk::Label micr_;

    Gtk::Button cancel_;
    Gtk::Button post_;
    Gtk::Stack postFace_;

    sigc::connection stateWatch_;
    sigc::connection darkWatch_;
    sigc::connection accountsWatch_;
    sigc::connection payeesWatch_;
    sigc::connection categoriesWatch_;
    Alive alive_;
};

// The dialog in its movable panel, as the modal host shows it.
std::unique_ptr<Gtk::Widget> makeWriteCheckDialog(ProviderScope& scope, std::optional<store::Account> account);
// Shows the dialog over the modal host enclosing `context` and returns at once; the register does
// not use its result.
void showWriteCheckDialog(Gtk::Widget& context, std::optional<store::Account> account);

}  // namespace kebro::checks
