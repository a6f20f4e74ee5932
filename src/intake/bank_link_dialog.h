#pragma once
// The "Connect Bank Account" dialog: a 400-pixel card in a movable panel with a drag bar on top and
// one of four bodies below (loading, connect, choose an account, linked). It renders a
// BankLinkDialogState and closes with a BankLinkResult, or with none through its close controls.
// Closing it cancels a running link.
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "intake/bank_link_dialog_model.h"
#include "platform/async/task.h"
#include "widgets/modal_host.h"

namespace kebro::intake {

class BankLinkDialog : public Gtk::Box {
public:
    BankLinkDialog(BankLinkServices services, bool dark);
    ~BankLinkDialog() override;

    BankLinkDialogState& state() { return *state_; }
    std::shared_ptr<BankLinkDialogState> sharedState() { return state_; }
    Gtk::Button& connectButton() { return connect_; }
    Gtk::Button& linkSelectedButton() { return linkSelected_; }
    Gtk::Label& statusLabel() { return status_; }

private:
    void buildConnectBody();
    void buildChooseBody();
    void buildLinkedBody();
    void render();
    void renderChoices();
    void close(std::optional<BankLinkResult> result);

    std::shared_ptr<BankLinkDialogState> state_;

    Gtk::EventBox dragBar_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Stack bodies_;
    Gtk::Spinner loadingSpinner_;
    // Connect body.
    Gtk::Box connectBody_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Box missingBox_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Box readyBox_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Box idleBox_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Box connectingBox_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Label status_;
    Gtk::Button connect_;
    Gtk::Spinner connectingSpinner_;
    Gtk::Label connectingText_;
    // Choose body.
    Gtk::Box chooseBody_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Box choices_{Gtk::ORIENTATION_VERTICAL, 8};
    std::vector<std::unique_ptr<Gtk::RadioButton>> choiceButtons_;
    Gtk::Button linkSelected_;
    // Linked body.
    Gtk::Box linkedBody_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Label linkedText_;
    sigc::connection stateWatch_;
    bool rendering_ = false;
};

// A chooser line's title: the name (or "Bank Account"), a blank, and "(*mask)" when there is a mask.
std::string bankLinkChoiceTitle(const LinkedAccountDetails& account);

// The dialog in its movable panel, as the modal host shows it.
std::unique_ptr<Gtk::Widget> makeBankLinkDialog(BankLinkServices services, bool dark);

// Shows the dialog over `host` and answers the linked account, or none when it was closed.
Task<std::optional<BankLinkResult>> showBankLinkDialog(widgets::ModalHost& host);
Task<std::optional<BankLinkResult>> showBankLinkDialog(widgets::ModalHost& host, BankLinkServices services, bool dark);
// The same over the modal host that encloses `over`; none at once when there is no host.
Task<std::optional<BankLinkResult>> showBankLinkDialogOver(Gtk::Widget& over);

}  // namespace kebro::intake
