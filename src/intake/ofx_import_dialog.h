#pragma once
// "Import OFX/QFX Bank Statement": a 480-pixel card in a movable panel with a drop zone, "Browse
// Files...", the demo statement and "Cancel". It renders an OfxImportDialogState and closes with the
// id of the account the staging dialog posted to, or without an answer.
#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "intake/ofx_import_dialog_model.h"
#include "platform/async/alive.h"
#include "widgets/dialog_card.h"
#include "widgets/modal_host.h"

namespace kebro::intake {

class OfxImportDialog : public widgets::DialogCard {
public:
    OfxImportDialog(IntakeScreen screen, std::optional<std::int64_t> initialAccountId);
    ~OfxImportDialog() override;

    OfxImportDialogState& state() { return *state_; }
    Gtk::Button& browseButton() { return browse_; }
    Gtk::Button& demoButton() { return *demo_; }
    Gtk::Label& errorLabel() { return errorText_; }

    void dropFiles(std::vector<std::string> paths);
    void loadDemoOfxStatement();

private:
    OfxImportDialogContext context();
    void render();

    IntakeScreen screen_;
    std::optional<std::int64_t> initialAccountId_;
    std::shared_ptr<OfxImportDialogState> state_ = std::make_shared<OfxImportDialogState>();
    Alive alive_;

    Gtk::EventBox dropZone_;
    Gtk::Box idleBox_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Box busyBox_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Image dropIcon_;
    Gtk::Label dropTitle_;
    Gtk::Button browse_;
    Gtk::ProgressBar busyBar_;
    Gtk::Box errorBox_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label errorText_;
    Gtk::Button* demo_ = nullptr;
    sigc::connection stateWatch_;
    sigc::connection pulse_;
};

// Shows the dialog over `screen.host` and answers the account id an import was posted to, or none.
Task<std::optional<std::int64_t>> showOfxImportDialog(IntakeScreen screen, std::optional<std::int64_t> initialAccountId,
                                                      bool barrierDismissible);

}  // namespace kebro::intake
