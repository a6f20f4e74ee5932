#pragma once
// The two home screens the root application chooses between: the lock screen while the master
// password is not proved, the main screen from then on. The root only makes them through these
// factories, so the real screens plug in here.
#include <gtkmm.h>

#include <functional>
#include <memory>

namespace kebro::shell {

struct HomeScreens {
    std::function<std::unique_ptr<Gtk::Widget>()> lockScreen;
    std::function<std::unique_ptr<Gtk::Widget>()> mainScreen;
};

// The program's own lock and main screens.
HomeScreens defaultHomeScreens();

}  // namespace kebro::shell
