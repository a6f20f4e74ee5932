#pragma once
// The "Year-End Close (Hard Close)" dialog: a 450-pixel card in a movable panel that renders a
// YearEndCloseDialogState and forwards the user's choices to it. It follows the theme while shown.
// A failed read shows its message under the body (in place of it when the accounts could not be read).
#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/providers.h"
#include "widgets/modal_host.h"
#include "shell/tools/year_end_close_model.h"

namespace kebro::shell {
using namespace kebro::widgets;

class YearEndCloseDialog : public Gtk::Box {
public:
    // Starts reading the accounts at once. `scope` holds the theme flag.
    explicit YearEndCloseDialog(ProviderScope& scope = appScope());
    YearEndCloseDialog(ProviderScope& scope, YearEndCloseServices services);
    ~YearEndCloseDialog() override;

    YearEndCloseDialogState& state() { return state_; }

private:
    void buildHeader();
    void buildBody();
    void render();
    void applyTheme(bool dark);
    void onYearChosen();
    void onAccountChosen();
    void onPerformHardClose();

    ProviderScope& scope_;
    YearEndCloseDialogState state_;
    bool rendering_ = false;
    std::vector<std::int64_t> shownAccountIds_;

    Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    std::unique_ptr<Gtk::Widget> header_;
    Gtk::Stack phases_;
    Gtk::Spinner loadingSpinner_;
    Gtk::Box ready_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::ComboBoxText yearMenu_;
    Gtk::ComboBoxText accountMenu_;
    Gtk::Stack figure_;
    Gtk::Label netIncomeLabel_;
    Gtk::Spinner computingSpinner_;
    Gtk::Button hardCloseButton_;
    Gtk::Label failureLabel_;

    sigc::connection stateWatch_;
    sigc::connection darkWatch_;
};

// The dialog in its movable panel, as the modal host shows it.
std::unique_ptr<Gtk::Widget> makeYearEndCloseDialog(ProviderScope& scope, YearEndCloseServices services);
// Shows the dialog over `host` (a tap outside closes it) and returns at once.
void showYearEndCloseDialog(ModalHost& host, ProviderScope& scope, YearEndCloseServices services);

// A message sink onto `host`'s transient messages; it does nothing once the host is gone.
ToolMessageSink messagesOf(ModalHost& host);

// The confirmation of a hard close over `host`: true only for "Yes, Hard Close Year"; "Cancel" or a
// tap outside answers false.
Task<bool> confirmHardClose(ModalHost* host, bool dark, std::string text);

}  // namespace kebro::shell
