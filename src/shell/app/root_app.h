#pragma once
// Folder shell: root, lock, main screen, dashboard, tools, admin flows; includes every folder but runner.
// The root of the window: the theme (light or dark, following darkModeProvider; the desktop's own
// preference is never followed), the modal host that every dialog and transient message of the
// program lives in, and the home screen beneath them, chosen by selectHomeScreen: the lock screen
// while the master password is empty, the main screen once it is set. The switch happens once per
// run, on the loop after the password was stored, so the lock screen's own handler has returned
// before that screen goes.
#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/providers.h"
#include "shell/app/home_screens.h"
#include "widgets/modal_host.h"
#include "widgets/theme.h"

namespace kebro::shell {
using namespace kebro::widgets;

inline constexpr const char* kAppTitle = "Sorvane Kebro - Personal Finance Desktop";

using PasswordProvider = StateProvider<std::optional<std::string>>;

class RootApp : public Gtk::Box {
public:
    RootApp(ProviderScope& scope, const PasswordProvider& password, HomeScreens screens);
    ~RootApp() override;

    ModalHost& modalHost() { return host_; }
    ThemeController& theme() { return theme_; }
    // Whether the main screen (rather than the lock screen) is the home now.
    bool showsMainScreen() const { return unlocked_; }

private:
    void selectHomeScreen();

    ProviderScope& scope_;
    const PasswordProvider& password_;
    HomeScreens screens_;
    ThemeController theme_;
    ModalHost host_;
    std::unique_ptr<Gtk::Widget> home_;
    bool unlocked_ = false;
    bool homeBuilt_ = false;
    sigc::connection passwordWatch_;
    sigc::connection pendingSwitch_;
};

}  // namespace kebro::shell
