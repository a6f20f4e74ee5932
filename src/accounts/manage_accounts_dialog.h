#pragma once
// The "Manage Accounts" dialog: a 650 × 500 card in a movable panel that renders a
// ManageAccountsDialogState. Its widgets are made once and shown or hidden as the state changes, so
// typed text and the focus survive every refresh. Routing numbers typed here are looked up as in
// the create dialog; results that arrive after the dialog closed change nothing.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>

#include "accounts/manage_accounts_model.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"

namespace kebro::accounts {

struct ManageAccountsHooks {
    // The bank link dialog over `over`; none when closed without a result. Empty: not available.
    std::function<Task<std::optional<BankLinkResult>>(Gtk::Widget& over)> bankLink;
};

class ManageAccountsDialog : public Gtk::Box {
public:
    ManageAccountsDialog(ManageAccountsHooks hooks, bool dark);
    ~ManageAccountsDialog() override;

    ManageAccountsDialogState& state() { return state_; }
    void refresh();
    void saveAccountChanges();
    void reload();

private:
    struct Field;
    Field& addField(Gtk::Box& into, const std::string& label, const std::string& name,
                    std::string ManageAccountsDialogState::*member, int maxLength = 0);
    Gtk::Box& pair(Gtk::Box& into);
    void syncFields();
    void fillAccountMenu();
    void onFieldChanged(Field& field);
    Task<void> lookUpRouting(std::string routing);
    Task<void> runBankLink();
    void message(const std::string& text, bool failure);

    ManageAccountsHooks hooks_;
    bool dark_;
    ManageAccountsDialogState state_;
    Alive alive_;
    bool syncing_ = false;

    Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    std::unique_ptr<Gtk::Widget> header_;
    Gtk::Stack stack_;
    Gtk::Spinner spinner_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 10};
    Gtk::ComboBoxText accountMenu_;
    Gtk::Switch includeHidden_;
    Gtk::Label emptyLine_{"Select an account to edit its details."};
    // The bank a lookup or the bank link found, shown beside the routing number.
    Gtk::Label bankName_;
    Gtk::Box form_{Gtk::ORIENTATION_VERTICAL, 10};
    Gtk::ComboBoxText typeMenu_;
    Gtk::Box ofxBlock_{Gtk::ORIENTATION_VERTICAL, 10};
    Gtk::EventBox visibilityCard_;
    Gtk::Box visibilityRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Image visibilityIcon_;
    Gtk::Label visibilityTitle_;
    Gtk::Label visibilityLine_;
    Gtk::Switch visibilitySwitch_;
    Gtk::Button saveButton_{"Save Changes"};
    std::vector<std::unique_ptr<Field>> fields_;
    Field* routing_ = nullptr;
    Field* ofxPassword_ = nullptr;
};

// The dialog in its movable panel, for the modal host (a click outside closes it).
std::unique_ptr<Gtk::Widget> makeManageAccountsDialog(ManageAccountsHooks hooks, bool dark);

}  // namespace kebro::accounts
