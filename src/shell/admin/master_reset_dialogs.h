#pragma once
// The four dialogs of the master reset:
//   disclaimer   answers true from "Proceed to Verification" (enabled only while its box is ticked),
//                false from "Cancel"; a tap outside gives no answer
//   login        answers true once verifyResetAuthorization accepts the typed texts, false from
//                "Cancel"; a failed login keeps it open with "Invalid admin security credentials!"
//   progress     follows the flow's stage; closed only by the flow
//   completion   the safety backup's path; "Close App" closes it (no answer)
#include <gtkmm.h>

#include <memory>
#include <string>

#include "shell/admin/reset_settings.h"
#include "widgets/modal_host.h"

namespace kebro::admin {
using namespace kebro::widgets;

class StageProgress;

inline constexpr const char* kInvalidResetCredentials = "Invalid admin security credentials!";

// The login's state: the settings it checks against and whether an attempt has failed.
class ResetLoginModel {
public:
    explicit ResetLoginModel(ResetSettings settings) : settings_(std::move(settings)) {}
    // Runs verifyResetAuthorization; a refusal is remembered until the dialog closes.
    bool submit(const std::string& userName, const std::string& password);
    bool failed() const { return failed_; }

private:
    ResetSettings settings_;
    bool failed_ = false;
};

kebro::widgets::ModalOptions resetDialogOptions(const char* name, bool dismissible);

std::unique_ptr<Gtk::Widget> buildResetDisclaimerDialog(bool dark);
std::unique_ptr<Gtk::Widget> buildResetAuthorizationDialog(const ResetSettings& settings, bool dark);
// Follows `stage`, which must outlive the dialog.
std::unique_ptr<Gtk::Widget> buildResetProgressDialog(StageProgress& stage, bool dark);
std::unique_ptr<Gtk::Widget> buildResetCompleteDialog(const std::string& backupPath, bool dark);

}  // namespace kebro::admin
