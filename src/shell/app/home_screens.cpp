#include "shell/app/home_screens.h"

namespace kebro::shell {

namespace {

// Stands in for a screen that is not built yet: its title in the middle of the page.
std::unique_ptr<Gtk::Widget> placeholderScreen(const char* name, const char* title) {
    auto label = std::make_unique<Gtk::Label>(title);
    label->set_name(name);
    label->set_halign(Gtk::ALIGN_CENTER);
    label->set_valign(Gtk::ALIGN_CENTER);
    label->set_hexpand(true);
    label->set_vexpand(true);
    return label;
}

}  // namespace

HomeScreens defaultHomeScreens() {
    return HomeScreens{
        .lockScreen = [] { return placeholderScreen("lock-screen", "Database Locked"); },
        .mainScreen = [] { return placeholderScreen("main-screen", "Sorvane Kebro"); },
    };
}

}  // namespace kebro::shell
