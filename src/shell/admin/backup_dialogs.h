#pragma once
// The dialogs of the backup and restore flows. Each builder answers the dialog's widget for the modal
// host; a dialog closes itself through the host with its answer:
//   password dialogs   the typed text (std::string) from their accept button, no answer on Cancel
//   done and failure   no answer (they only close)
//   progress dialogs   never close by themselves; the flow closes them
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

namespace kebro::admin {

class StageProgress;

// "Encrypt Backup Vault" with the "Encryption Password" field; the dashboard's and the tools
// screen's are the same dialog.
std::unique_ptr<Gtk::Widget> buildBackupPasswordDialog(bool dark);
std::unique_ptr<Gtk::Widget> buildDashboardBackupPasswordDialog(bool dark);
// A spinner and "Creating Atomic Dual-Database Vault...".
std::unique_ptr<Gtk::Widget> buildDashboardBackupProgressDialog(bool dark);
// "Creating Atomic Backup Vault" with a progress row that follows `stage`, which must outlive it.
std::unique_ptr<Gtk::Widget> buildBackupProgressDialog(StageProgress& stage, bool dark);
// "Atomic Backup Vault Created" with the backup's path.
std::unique_ptr<Gtk::Widget> buildBackupCompleteDialog(const std::string& path, bool dark);
std::unique_ptr<Gtk::Widget> buildDashboardBackupDoneDialog(const std::string& path, bool dark);
// "Backup Failed" with the failure's text.
std::unique_ptr<Gtk::Widget> buildDashboardBackupFailedDialog(const std::string& failure, bool dark);
// "Decrypt & Restore Vault" with the "Encryption Password" field.
std::unique_ptr<Gtk::Widget> buildRestorePasswordDialog(bool dark);
// A spinner and "Decrypting and restoring vault...".
std::unique_ptr<Gtk::Widget> buildRestoreProgressDialog(bool dark);
// "Restore Complete"; its only button "Exit App" runs `onExit`.
std::unique_ptr<Gtk::Widget> buildRestoreCompleteDialog(bool dark, std::function<void()> onExit);

}  // namespace kebro::admin
