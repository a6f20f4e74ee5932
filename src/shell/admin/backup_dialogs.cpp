/*
 * Builds the cards for the backup and restore flows and hands each to the caller as an owned
 * widget, fully wired but not yet on screen. An answer travels back through
 * ModalHost::closeDialogOf as a std::any: a std::string from the backup password card, a
 * RestorePasswords from the restore one, and no value from Cancel, OK or Close. The progress cards
 * have no buttons, so the flow that opened them has to close them. The restore-complete card
 * differs again: its button runs a callback and does not close the card.
 */
#include "shell/admin/backup_dialogs.h"

#include <any>

#include "platform/log.h"
#include "shell/admin/admin_context.h"
#include "shell/admin/admin_dialog_kit.h"
#include "widgets/labeled_progress_bar.h"
#include "widgets/modal_host.h"

namespace kebro::admin {
using namespace kebro::widgets;

namespace {

// The tag that the button handlers here pass to guarded, so they all share one name whichever
// dialog they belong to.
constexpr const char* kClass = "BackupManager";

// Takes the clicked button itself, from which the host finds the dialog to close; the caller gets
// no value, which keeps a cancelled dialog distinct from an accepted empty password.
void closeWithoutAnswer(Gtk::Widget& w) {
    guarded(kClass, [&w] { kebro::widgets::ModalHost::closeDialogOf(w); });
}

// The dialog's name is also the prefix of its children's names: "backup-password-dialog" gives
// "backup-password-dialog-password", "-cancel" and "-accept". Renaming the dialog therefore
// renames them too.
std::unique_ptr<Gtk::Widget> passwordDialog(const std::string& name, bool dark, const std::string& title,
                                             const std::string& text, const std::string& acceptLabel) {
    auto card = std::make_unique<AdminDialogCard>(name, dark, 420, "changes-prevent-symbolic", title);
    card->addText(text);
    auto* field = Gtk::manage(new PasswordField("Encryption Password", name + "-password"));
    card->body().pack_start(*field, false, false);
    Gtk::Button& cancel = card->addButton("Cancel", name + "-cancel");
    // Capturing the reference by reference binds to the button, not to a local of this function,
    // so the handler stays valid after the return.
    cancel.signal_clicked().connect([&cancel] { closeWithoutAnswer(cancel); });
    Gtk::Button& accept = card->addButton(acceptLabel, name + "-accept", "primary");
    // The field is a local pointer and is captured by value; a reference to it would dangle once
    // this function returns. The field it points to belongs to the same card as the button.
    accept.signal_clicked().connect([&accept, field] {
        // The password as typed: no trimming, an empty one included.
        guarded(kClass, [&] { kebro::widgets::ModalHost::closeDialogOf(accept, std::any(field->text())); });
    });
    card->show_all();
    return card;
}

// For work that reports no share done: the spinner only turns, and the text stays as given. Title
// and icon are passed empty, and the width as 0.
std::unique_ptr<Gtk::Widget> spinnerDialog(const std::string& name, bool dark, const std::string& text) {
    auto card = std::make_unique<AdminDialogCard>(name, dark, 0, "", "");
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->start();
    row->pack_start(*spinner, false, false);
    auto* label = Gtk::manage(new Gtk::Label(text));
    nameWidget(*label, name + "-text");
    row->pack_start(*label, false, false);
    card->body().pack_start(*row, false, false);
    card->show_all();
    return card;
}

// Shared by both backup-done builders, so the path label is named "backup-done-dialog-path" and
// the button "backup-done-dialog-ok" whichever screen started the backup.
std::unique_ptr<Gtk::Widget> doneDialog(const std::string& name, const std::string& path, bool dark) {
    auto card = std::make_unique<AdminDialogCard>(name, dark, 460, "emblem-ok-symbolic", "Atomic Backup Vault Created",
                                                  std::nullopt, kebro::widgets::Rgb{0x10, 0xB9, 0x81});
    card->addText("Dual SQLite & TigerBeetle database vault created successfully.");
    card->body().pack_start(*makePathBox("VAULT FILE LOCATION", path, name + "-path"), false, false);
    Gtk::Button& ok = card->addButton("OK", name + "-ok", "primary");
    ok.signal_clicked().connect([&ok] { closeWithoutAnswer(ok); });
    card->show_all();
    return card;
}

// The progress card of the tools screen: follows the flow's stage for as long as it is shown.
class StageProgressCard : public AdminDialogCard {
public:
    // The bar starts from the stage's present value and text because the signal reports only later
    // changes; a stage already set to 0.4 would otherwise show as 0 until the next step.
    StageProgressCard(StageProgress& stage, bool dark)
        : AdminDialogCard("backup-progress-dialog", dark, 0, "security-high-symbolic", "Creating Atomic Backup Vault"),
          bar_(stage.value(), stage.text(), dark) {
        bar_.set_size_request(420, -1);
        nameWidget(bar_, "backup-progress-bar");
        body().pack_start(bar_, false, false);
        // The handler reads the stage only while that stage is emitting, but it also uses this
        // card's bar, so the connection is kept for the destructor to cut.
        watch_ = stage.signalChanged().connect([this, &stage] {
            bar_.setProgress(stage.value());
            bar_.setLabel(stage.text());
        });
        show_all();
    }
    // A lambda slot is not dropped automatically when the card dies. Without this, a later set()
    // on a stage that outlives its card would write to a destroyed bar.
    ~StageProgressCard() override { watch_.disconnect(); }

private:
    kebro::widgets::LabeledProgressBar bar_;
    sigc::connection watch_;
};

}  // namespace

std::unique_ptr<Gtk::Widget> buildBackupPasswordDialog(bool dark) {
    return passwordDialog("backup-password-dialog", dark, "Encrypt Backup Vault",
                          "Enter a secure password to encrypt this backup with OpenSSL (AES-256). You MUST remember "
                          "this password to restore your data!",
                          "Encrypt & Backup");
}

// The same card as on the tools screen, so its widget names and the std::string answer are
// identical for both callers.
std::unique_ptr<Gtk::Widget> buildDashboardBackupPasswordDialog(bool dark) { return buildBackupPasswordDialog(dark); }

std::unique_ptr<Gtk::Widget> buildDashboardBackupProgressDialog(bool dark) {
    return spinnerDialog("dashboard-backup-progress-dialog", dark, "Creating Atomic Dual-Database Vault...");
}

// The card keeps a connection to the stage rather than a copy, so the caller must go on updating
// this same object for the bar to move.
std::unique_ptr<Gtk::Widget> buildBackupProgressDialog(StageProgress& stage, bool dark) {
    return std::make_unique<StageProgressCard>(stage, dark);
}

std::unique_ptr<Gtk::Widget> buildBackupCompleteDialog(const std::string& path, bool dark) {
    return doneDialog("backup-done-dialog", path, dark);
}

std::unique_ptr<Gtk::Widget> buildDashboardBackupDoneDialog(const std::string& path, bool dark) {
    return doneDialog("backup-done-dialog", path, dark);
}

std::unique_ptr<Gtk::Widget> buildDashboardBackupFailedDialog(const std::string& failure, bool dark) {
    auto card = std::make_unique<AdminDialogCard>("backup-failed-dialog", dark, 420, "", "Backup Failed",
                                                  kebro::widgets::Rgb{0xEF, 0x44, 0x44});
    card->addText(failure, "backup-failed-text");
    Gtk::Button& close = card->addButton("Close", "backup-failed-close");
    close.signal_clicked().connect([&close] { closeWithoutAnswer(close); });
    card->show_all();
    return card;
}

// Serves two rounds. Without typedEncryption it asks for the encryption password alone; with it,
// the card is filled in with that password and also asks for the master password of the books. An
// empty string still counts as given and opens the second round, since only the optional's
// presence is tested.
std::unique_ptr<Gtk::Widget> buildRestorePasswordDialog(bool dark, std::optional<std::string> typedEncryption) {
    const std::string name = "restore-password-dialog";
    auto card = std::make_unique<AdminDialogCard>(name, dark, 420, "changes-prevent-symbolic", "Decrypt & Restore Vault");
    card->addText("Enter the encryption password that was used to secure this backup.");
    auto* encryption = Gtk::manage(new PasswordField("Encryption Password", name + "-password"));
    card->body().pack_start(*encryption, false, false);
    // Stays null in the first round, which is how the accept handler knows that no second password
    // was asked for.
    PasswordField* books = nullptr;
    if (typedEncryption) {
        encryption->entry().set_text(*typedEncryption);
        // Books under another password cannot be told from damaged ones: both look like random bytes.
        card->addText("The books in this backup do not open with your present master password. If they were made "
                      "under another master password, enter it; if not, the backup is damaged.",
                      name + "-books-text");
        books = Gtk::manage(new PasswordField("Master Password of the Backup", name + "-books-password"));
        card->body().pack_start(*books, false, false);
    }
    Gtk::Button& cancel = card->addButton("Cancel", name + "-cancel");
    cancel.signal_clicked().connect([&cancel] { closeWithoutAnswer(cancel); });
    Gtk::Button& accept = card->addButton("Decrypt & Restore", name + "-accept", "primary");
    // The second password is absent when its field was not shown, but an empty string when it was
    // shown and left blank, so the caller can tell the two apart. Both pointers are captured by
    // value because the locals end with this function.
    accept.signal_clicked().connect([&accept, encryption, books] {
        // The passwords as typed: no trimming, an empty one included.
        RestorePasswords answer{encryption->text(), books ? std::optional<std::string>(books->text()) : std::nullopt};
        // The std::any holds a RestorePasswords, not a string as in the backup dialog; whoever
        // unpacks it must ask for exactly that type.
        guarded(kClass, [&] { kebro::widgets::ModalHost::closeDialogOf(accept, std::any(std::move(answer))); });
    });
    card->show_all();
    return card;
}

std::unique_ptr<Gtk::Widget> buildRestoreProgressDialog(bool dark) {
    return spinnerDialog("restore-progress-dialog", dark, "Decrypting and restoring vault...");
}

// Offers no way to cancel: its single button calls onExit, which must not be empty, and ending the
// program is left to that callback.
std::unique_ptr<Gtk::Widget> buildRestoreCompleteDialog(bool dark, std::function<void()> onExit,
                                                        bool unlockWithBackupPassword) {
    auto card = std::make_unique<AdminDialogCard>("restore-done-dialog", dark, 440, "object-select-symbolic",
                                                  "Restore Complete", std::nullopt, kebro::widgets::Rgb{0x10, 0xB9, 0x81});
    card->addText(
        "The database has been restored successfully. The application will now exit so you can restart it and view "
        "the restored data.");
    // The file name is spelled out in this text, so it has to be changed together with the name
    // the restore gives the replaced books.
    std::string kept = "The books it replaced are kept beside them as \"sorvane_kebro.sqlite.before-restore\" until "
                       "the restored books are next unlocked.";
    // Added for books that open under another master password than the present one; the leading
    // space separates it from the sentence before.
    if (unlockWithBackupPassword) kept += " Unlock the restored books with the master password they were made under.";
    card->addText(kept, "restore-done-kept");
    Gtk::Button& exit = card->addButton("Exit App", "restore-exit", "primary");
    // The callback is moved into the handler, so it lives as long as the button's connection and
    // does not depend on the caller's copy.
    exit.signal_clicked().connect([onExit = std::move(onExit)] { guarded(kClass, onExit); });
    card->show_all();
    return card;
}

}  // namespace kebro::admin
