#pragma once
// The lock screen: a centred card that asks for the master password and unlocks the books with it
// (see LockScreenState), and the theme button in the top right corner. It is the home of the
// window until the password has been proved.
//
// Widget names (also the accessible names' keys for tests): "lock-password" (the field, accessible
// name "Master Password"), "lock-confirm-password" ("Confirm Master Password", first run only),
// "lock-toggle-visibility", "lock-unlock" ("Unlock Database", or "Create Database" on the first
// run), "lock-error", "lock-notice", "lock-theme". While another program has the books open, the
// unlock button reads "Close" and ends the program.
#include <gtkmm.h>

#include "platform/providers.h"
#include "shell/lock/lock_screen_model.h"

namespace kebro::shell {

class LockScreen : public Gtk::Overlay {
public:
    explicit LockScreen(ProviderScope& scope = appScope(), LockScreenServices services = defaultLockScreenServices());
    ~LockScreen() override;

    LockScreenState& state() { return state_; }

    // The parts tests drive.
    Gtk::Entry& passwordField() { return password_; }
    Gtk::Entry& confirmField() { return confirm_; }
    Gtk::Label& titleLabel() { return title_; }
    Gtk::Button& unlockButton() { return unlock_; }
    Gtk::Button& visibilityButton() { return eye_; }
    Gtk::Button& themeButton() { return theme_; }
    Gtk::Label& errorLabel() { return error_; }
    Gtk::Label& noticeLabel() { return noticeText_; }
    Gtk::Spinner& spinner() { return spinner_; }

private:
    void buildCard();
    void render();
    void renderTheme(bool dark);
    void submit();
    // Tab through the fields: the password, its confirmation, then the eye button.
    bool moveFocusInFields(Gtk::DirectionType direction);

    ProviderScope& scope_;
    LockScreenState state_;
    bool dark_ = false;

    Gtk::ScrolledWindow scroller_;
    Gtk::Box centre_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box card_{Gtk::ORIENTATION_VERTICAL, 16};
    Gtk::Image lockIcon_;
    Gtk::Label title_;
    Gtk::Label subtitle_;
    Gtk::Box warning_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Image warningIcon_;
    Gtk::Label warningText_;
    Gtk::Box notice_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Image noticeIcon_;
    Gtk::Label noticeText_;
    Gtk::Box fieldColumn_{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::Label fieldLabel_;
    Gtk::Box fieldRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Entry password_;
    Gtk::Button eye_;
    Gtk::Image eyeIcon_;
    Gtk::Label confirmLabel_;
    Gtk::Box confirmRow_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Entry confirm_;
    // As wide as the eye button, so that both fields end at the same place.
    Gtk::Box eyeGap_;
    Glib::RefPtr<Gtk::SizeGroup> eyeWidth_ = Gtk::SizeGroup::create(Gtk::SIZE_GROUP_HORIZONTAL);
    Gtk::Label error_;
    Gtk::Button unlock_;
    Gtk::Box unlockContent_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Label unlockLabel_;
    Gtk::Spinner spinner_;
    Gtk::Button theme_;
    Gtk::Image themeIcon_;

    sigc::connection stateWatch_;
    sigc::connection darkWatch_;
};

}  // namespace kebro::shell
