/*
 * Builds the reset's dialogs as cards whose buttons close them for the waiting flow. The
 * disclaimer and login cards pass a bool through answer(), the type runMasterReset awaits from
 * showDialog<bool>. The progress card gives no answer and updates its bar whenever the flow's
 * StageProgress signals a change. The completion card closes without a value, since the flow waits
 * only for it to be gone.
 */
#include "shell/admin/master_reset_dialogs.h"

#include <any>

#include "platform/log.h"
#include "shell/admin/admin_context.h"
#include "shell/admin/admin_dialog_kit.h"
#include "widgets/labeled_progress_bar.h"

namespace kebro::admin {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "MasterReset";

void answer(Gtk::Widget& w, std::any value) {
    guarded(kClass, [&] { kebro::widgets::ModalHost::closeDialogOf(w, std::move(value)); });
}

class DisclaimerCard : public AdminDialogCard {
public:
    explicit DisclaimerCard(bool dark)
        : AdminDialogCard("reset-disclaimer-dialog", dark, 460, "dialog-warning-symbolic",
                          "Data Safety & Legal Disclaimer", std::nullopt, kebro::widgets::Rgb{0xF5, 0x9E, 0x0B}),
          accept_("I accept the liability disclaimer and authorize automatic pre-backup.") {
        // Gtk::manage leaves the deletion of each widget to the container it is packed into, so
        // these local pointers may go out of scope.
        auto* notice = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        notice->get_style_context()->add_class("kebro-admin-notice");
        notice->get_style_context()->add_class("red");
        auto* gavel = Gtk::manage(new Gtk::Image());
        gavel->set_from_icon_name("security-medium-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
        gavel->set_valign(Gtk::ALIGN_START);
        notice->pack_start(*gavel, false, false);
        auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
        auto* caption = Gtk::manage(new Gtk::Label());
        caption->set_markup("<span weight=\"bold\" foreground=\"#EF4444\">DEVELOPER LIABILITY DISCLAIMER</span>");
        caption->set_halign(Gtk::ALIGN_START);
        texts->pack_start(*caption, false, false);
        auto* text = Gtk::manage(new Gtk::Label(
            "Developers and software maintainers are NOT LIABLE for any data loss, destroyed entries, or corrupted "
            "financial records resulting from executing this master data purge."));
        text->set_line_wrap(true);
        text->set_xalign(0.0f);
        text->set_max_width_chars(48);
        texts->pack_start(*text, false, false);
        notice->pack_start(*texts, true, true);
        body().pack_start(*notice, false, false);

        addText("An AUTOMATIC ATOMIC BACKUP will be created prior to truncation so you can restore your data at any "
                "time.",
                {}, true);
        accept_.set_active(false);
        nameWidget(accept_, "reset-disclaimer-accept");
        body().pack_start(accept_, false, false);

        Gtk::Button& cancel = addButton("Cancel", "reset-disclaimer-cancel");
        // The capture binds the button itself, not the local reference, so the handler can run
        // long after the constructor has returned.
        cancel.signal_clicked().connect([&cancel] { answer(cancel, false); });
        Gtk::Button& proceed = addButton("Proceed to Verification", "reset-disclaimer-proceed", "danger");
        // The toggled signal fires only on a change, so the button's first state must be set here
        // to match the unticked box.
        proceed.set_sensitive(false);
        proceed.signal_clicked().connect([&proceed] { answer(proceed, true); });
        accept_.signal_toggled().connect([this, &proceed] { proceed.set_sensitive(accept_.get_active()); });
        show_all();
    }

private:
    Gtk::CheckButton accept_;
};

// The submit button and Enter in the password field both lead to verify(), which asks the model
// and then either closes the dialog or shows an error label prepared in the constructor. Attempts
// are not limited here: the card stays open until one succeeds or the dialog is dismissed.
class LoginCard : public AdminDialogCard {
public:
    // The model keeps its own copy of `settings`, so the reference needs to be valid only while
    // the constructor runs.
    LoginCard(const ResetSettings& settings, bool dark)
        : AdminDialogCard("reset-login-dialog", dark, 380, "avatar-default-symbolic",
                          "Admin Security Login Verification"),
          model_(settings),
          password_("Admin Password", "reset-login-password", "Enter admin password") {
        addText("Please authenticate with administrative security credentials to authorize master system "
                "truncation:");
        auto* userBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
        auto* userLabel = Gtk::manage(new Gtk::Label("Admin Username"));
        userLabel->set_halign(Gtk::ALIGN_START);
        userBox->pack_start(*userLabel, false, false);
        user_.set_icon_from_icon_name("avatar-default-symbolic", Gtk::ENTRY_ICON_PRIMARY);
        nameWidget(user_, "reset-login-user");
        labelField(*userLabel, user_);
        userBox->pack_start(user_, false, false);
        body().pack_start(*userBox, false, false);
        body().pack_start(password_, false, false);
        error_.set_markup("<span foreground=\"#EF4444\" weight=\"bold\">" + escapeMarkup(kInvalidResetCredentials) +
                          "</span>");
        error_.set_halign(Gtk::ALIGN_START);
        // Keeps show_all() below from revealing the label; it appears only through the explicit
        // show() in verify().
        error_.set_no_show_all(true);
        nameWidget(error_, "reset-login-error");
        body().pack_start(error_, false, false);

        Gtk::Button& cancel = addButton("Cancel", "reset-login-cancel");
        cancel.signal_clicked().connect([&cancel] { answer(cancel, false); });
        Gtk::Button& submit = addButton("Authenticate & Truncate", "reset-login-submit", "danger");
        submit.signal_clicked().connect([this] { verify(); });
        password_.entry().signal_activate().connect([this] { verify(); });
        show_all();
    }

private:
    void verify() {
        if (model_.submit(user_.get_text(), password_.text())) {
            // Returns straight after answering, so no member of the card is touched once its
            // closing has been asked for.
            answer(*this, true);
            return;
        }
        error_.show();
    }

    ResetLoginModel model_;
    Gtk::Entry user_;
    PasswordField password_;
    Gtk::Label error_;
};

// Starts from the stage's current value and text, then copies both again on each change signal.
// The handler keeps a reference to the stage, not a copy, so it reads what the flow has just set.
class ResetProgressCard : public AdminDialogCard {
public:
    ResetProgressCard(StageProgress& stage, bool dark)
        : AdminDialogCard("reset-progress-dialog", dark, 0, "edit-clear-all-symbolic", "Executing Master System Reset"),
          bar_(stage.value(), stage.text(), dark) {
        bar_.set_size_request(440, -1);
        nameWidget(bar_, "reset-progress-bar");
        body().pack_start(bar_, false, false);
        watch_ = stage.signalChanged().connect([this, &stage] {
            bar_.setProgress(stage.value());
            bar_.setLabel(stage.text());
        });
        show_all();
    }
    // The stage outlives the card, so without this a later change signal would run the handler on
    // a destroyed card.
    ~ResetProgressCard() override { watch_.disconnect(); }

private:
    kebro::widgets::LabeledProgressBar bar_;
    sigc::connection watch_;
};

}  // namespace

// A refusal sets failed_ and a later success does not clear it: after one wrong and one right
// attempt this returns true while failed() still answers true.
bool ResetLoginModel::submit(const std::string& userName, const std::string& password) {
    if (verifyResetAuthorization(settings_, userName, password)) return true;
    failed_ = true;
    return false;
}

// `dismissible` decides whether a tap outside closes the dialog. The flow passes false only for
// the progress dialog, which has to stay up while the backup and the deletion run. The other
// options keep their defaults.
kebro::widgets::ModalOptions resetDialogOptions(const char* name, bool dismissible) {
    kebro::widgets::ModalOptions o;
    o.barrierDismissible = dismissible;
    o.name = name;
    return o;
}

std::unique_ptr<Gtk::Widget> buildResetDisclaimerDialog(bool dark) { return std::make_unique<DisclaimerCard>(dark); }

std::unique_ptr<Gtk::Widget> buildResetAuthorizationDialog(const ResetSettings& settings, bool dark) {
    return std::make_unique<LoginCard>(settings, dark);
}

std::unique_ptr<Gtk::Widget> buildResetProgressDialog(StageProgress& stage, bool dark) {
    return std::make_unique<ResetProgressCard>(stage, dark);
}

std::unique_ptr<Gtk::Widget> buildResetCompleteDialog(const std::string& backupPath, bool dark) {
    auto card = std::make_unique<AdminDialogCard>("reset-complete-dialog", dark, 460, "object-select-symbolic",
                                                  "Master Purge Complete", std::nullopt, kebro::widgets::Rgb{0x10, 0xB9, 0x81});
    card->addText("All database files have been permanently deleted.\nThe application will now close. Please restart "
                  "it to initialize a fresh encrypted database.");
    card->body().pack_start(*makePathBox("AUTOMATIC PRE-PURGE BACKUP VAULT", backupPath, "reset-complete-path"), false,
                            false);
    Gtk::Button& close = card->addButton("Close App", "reset-complete-close", "primary");
    // Closes without a value: the flow awaits closed() and then ends the program, so a tap outside
    // has the same effect as this button.
    close.signal_clicked().connect([&close] { guarded(kClass, [&] { kebro::widgets::ModalHost::closeDialogOf(close); }); });
    card->show_all();
    return card;
}

}  // namespace kebro::admin
