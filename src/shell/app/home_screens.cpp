/*
 * Supplies the factories that build a new LockScreen or MainScreen at each call and hand its
 * ownership to the caller.
 */
#include "shell/app/home_screens.h"

#include "shell/lock/lock_screen.h"
#include "shell/main/main_screen.h"

namespace kebro::shell {

HomeScreens defaultHomeScreens() {
    return HomeScreens{
        .lockScreen = [] { return std::unique_ptr<Gtk::Widget>(std::make_unique<LockScreen>()); },
        .mainScreen = [] { return std::unique_ptr<Gtk::Widget>(std::make_unique<MainScreen>()); },
    };
}

}  // namespace kebro::shell
