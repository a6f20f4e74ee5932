#pragma once
// The "Create New Financial Account" dialog: a thin view of CreateAccountForm over the modal host.
// Rows are made once and shown, hidden and ordered by class and step, so typed text and the focus
// survive every refresh. Routing lookups run as the user types; their results are applied only
// while the dialog is open.
//
// The screens it leads to that live on higher floors (the bank link, the Quicken import, the main
// screen's selection) come in as hooks.
#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accounts/create_account_form.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "widgets/dialog_card.h"
#include "widgets/modal_host.h"

namespace kebro::accounts {

inline constexpr const char* kBankLinkUnavailable = "The bank link is not available yet.";
inline constexpr const char* kQuickenImportUnavailableText = "Quicken import is not available yet.";

struct CreateAccountHooks {
    // Makes the new account the main screen's selection (its register opens).
    std::function<void(const store::Account&)> selectAccount;
    // The bank link dialog over `over`; none when it was closed without a result. Empty: not available.
    std::function<Task<std::optional<BankLinkResult>>(Gtk::Widget& over)> bankLink;
    // The Quicken import dialog for an account. Empty: not available.
    std::function<void(std::int64_t accountId, std::string accountName)> quickenImport;
};

class CreateAccountDialog : public widgets::DialogCard {
public:
    // `mainScreen` tells whether the screen the dialog opened over is still shown.
    CreateAccountDialog(CreateAccountHooks hooks, Alive::Watch mainScreen, bool dark);
    ~CreateAccountDialog() override;

    CreateAccountForm& form() { return form_; }
    // Redraws from the form: banner, notice, rows, their order and the buttons.
    void refresh();

    // The actions of the buttons.
    void next();
    void createAccount();
    void verifyViaBankLink();

private:
    struct Row;
    Row& addRow(const std::string& caption, const std::string& name, std::string CreateAccountForm::*field);
    void makeTwoLines(Row& row);
    // Sets a row's caption, which is also what a screen reader says for its field.
    void setCaption(Row& row, const std::string& text);
    // Lets only digits into the routing field and says so when other characters were left out.
    void filterRoutingInsert(const Glib::ustring& text, int* position);
    void syncEntries();
    void onEntryChanged(Row& row);
    Task<void> lookUpRouting(std::string routing);
    Task<void> runCreate();
    Task<void> runBankLink();

    CreateAccountHooks hooks_;
    Alive::Watch mainScreen_;
    bool dark_;
    CreateAccountForm form_;
    Alive alive_;
    bool syncing_ = false;
    int shownStep_ = -1;
    bool insertingDigits_ = false;

    Gtk::ScrolledWindow scroller_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 10};
    Gtk::Box banner_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label bannerText_;
    Gtk::Label notice_;
    Gtk::Label routingHint_;
    Gtk::Label verifyLine_;
    Gtk::Box classRow_{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::ComboBoxText classMenu_;
    Gtk::Button plaidButton_{"Verify Bank details via Plaid"};
    Gtk::Box subtypeRow_{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::ComboBoxText subtypeMenu_;
    Gtk::Box moneyRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Box currencyBox_{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::ComboBoxText currencyMenu_;
    std::vector<std::unique_ptr<Row>> rows_;
    Row* name_ = nullptr;
    Row* opening_ = nullptr;
    Row* accountNumber_ = nullptr;
    Row* routing_ = nullptr;
    Row* checkSequence_ = nullptr;
    Row* address_ = nullptr;
    Row* phone_ = nullptr;
    Row* contact_ = nullptr;
    Row* website_ = nullptr;
    Row* nickname_ = nullptr;

    Gtk::Button* cancel_ = nullptr;
    Gtk::Button* next_ = nullptr;
    Gtk::Button* goBack_ = nullptr;
    Gtk::Button* verify_ = nullptr;
    Gtk::Button* back_ = nullptr;
    Gtk::Button* create_ = nullptr;
    Gtk::Button* close_ = nullptr;
};

// Opens the dialog over `host`; returns at once.
void showCreateAccountDialog(widgets::ModalHost& host, CreateAccountHooks hooks, Alive::Watch mainScreen, bool dark);

// "Import Statement for <name>": offers a statement import for a new account.
void offerStatementImport(widgets::ModalHost& host, const store::Account& account,
                          std::function<void(std::int64_t, std::string)> quickenImport, bool dark);

}  // namespace kebro::accounts
