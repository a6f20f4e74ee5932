#pragma once
// The dialogs of the backup and restore flows. Each builder answers the dialog's widget for the modal
// host; a dialog closes itself through the host with its answer:
//   password dialogs   the typed text (std::string) from their accept button, no answer on Cancel;
//                      the restore dialog answers RestorePasswords
//   done and failure   no answer (they only close)
//   progress dialogs   never close by themselves; the flow closes them
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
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
// The restore dialog's answer: the encryption password as typed, and, when the dialog asked for it, the
// master password the backup's books were made under.
struct RestorePasswords {
    std::string encryption;
    std::optional<std::string> books;
};

// "Decrypt & Restore Vault" with the "Encryption Password" field. Given the encryption password typed
// before, it shows it again and asks, in one more field, for the master password of the backup's books.
std::unique_ptr<Gtk::Widget> buildRestorePasswordDialog(bool dark,
                                                        std::optional<std::string> typedEncryption = std::nullopt);
// A spinner and "Decrypting and restoring vault...".
std::unique_ptr<Gtk::Widget> buildRestoreProgressDialog(bool dark);
// "Restore Complete"; its only button "Exit App" runs `onExit`. It says where the replaced books are
// kept, and, when they were restored with the backup's own master password, that it unlocks them.
std::unique_ptr<Gtk::Widget> buildRestoreCompleteDialog(bool dark, std::function<void()> onExit,
                                                        bool unlockWithBackupPassword = false);

}  // namespace kebro::admin
