/*
 * Builds the root box and keeps its home screen in step with the stored password. The constructor
 * places the modal host and picks the first screen at once; a later password change only queues an
 * idle callback, which runs selectHomeScreen again. Both paths share unlocked_ and homeBuilt_, so
 * a change that leaves the locked state as it was builds nothing.
 */
#include "shell/app/root_app.h"

#include "platform/log.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::shell {
using namespace kebro::widgets;

RootApp::RootApp(ProviderScope& scope, const PasswordProvider& password, HomeScreens screens)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), scope_(scope), password_(password), screens_(std::move(screens)) {
    set_name("root-app");
    get_accessible()->set_name(kAppTitle);
    get_style_context()->add_class("kebro-root");
    theme_.follow(scope_, darkModeProvider);
    quietNotebookTeardown();
    quietComboItemActions();

    host_.set_hexpand(true);
    host_.set_vexpand(true);
    pack_start(host_, true, true);
    host_.show();

    selectHomeScreen();
    passwordWatch_ = scope_.watch(password_, sigc::slot<void(const std::optional<std::string>&)>(
                                                 [this](const std::optional<std::string>&) {
                                                     // Several password changes before the loop is idle
                                                     // share one queued switch.
                                                     if (pendingSwitch_.connected()) return;
                                                     pendingSwitch_ = Glib::signal_idle().connect([this] {
                                                         guarded("RootApp", [this] { selectHomeScreen(); });
                                                         return false;
                                                     });
                                                 }));
}

RootApp::~RootApp() {
    passwordWatch_.disconnect();
    pendingSwitch_.disconnect();
}

void RootApp::selectHomeScreen() {
    const std::optional<std::string>& password = scope_.read(password_);
    const bool unlocked = password.has_value() && !password->empty();
    // homeBuilt_ lets the first call through: unlocked_ starts false, which would otherwise match
    // an empty password and leave the host without a lock screen.
    if (homeBuilt_ && unlocked == unlocked_) return;
    std::unique_ptr<Gtk::Widget> next = unlocked ? screens_.mainScreen() : screens_.lockScreen();
    if (!next) return;
    // The host is given the new screen before home_ destroys the old one.
    host_.setHome(*next);
    home_ = std::move(next);
    unlocked_ = unlocked;
    homeBuilt_ = true;
}

}  // namespace kebro::shell
