/*
 * Fills the books with a few entries, shows the dashboard over them and saves the window as a PNG
 * to be looked at. It asserts only that GTK starts; the figures are not checked. Environment
 * variables choose dark mode, the width, the file name and whether the engine dialog is open.
 */
#include "shell/dashboard/dashboard_page.h"
#include <gtest/gtest.h>
#include "platform/async/task.h"
#include "shell/parts/gtk_test_support.h"
#include "shell/parts/modal_host.h"
#include "shell/parts/theme.h"
#include "shell/parts/shell_providers.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"

namespace kebro::shell {
namespace {
TEST(Shot, Dashboard) {
    ASSERT_TRUE(test::initGtk());
    appScope().set(store::databasePasswordProvider, std::optional<std::string>("pw"));
    auto& repo = appScope().read(store::repositoryProvider);
    auto& db = repo.database();
    // The entries below use the first three categories by index, so the books must hold at least
    // three.
    auto cats = db.allCategories();
    auto checking = runSync(repo.createAccount("asset", "Main Checking", 1));
    auto visa = runSync(repo.createAccount("liability", "Visa Card", 2));
    auto now = sql::nowInSeconds();
    runSync(repo.recordTransaction(525000, now, checking, std::nullopt, "Salary", 4, {.categoryId = cats[0].id}));
    runSync(repo.recordTransaction(125050, now, 5, std::nullopt, "Rent", checking, {.categoryId = cats[1].id}));
    runSync(repo.recordTransaction(30000, now, 5, std::nullopt, "Food", checking, {.categoryId = cats[2].id}));
    runSync(repo.recordTransaction(4500, now, 5, std::nullopt, "Misc", visa));
    runSync(repo.recordTransaction(990000, now, 5, std::nullopt, "Big", checking));
    ThemeController theme;
    bool dark = getenv("SHOT_DARK") != nullptr;
    theme.setDark(dark);
    appScope().set(darkModeProvider, dark);
    int w = atoi(getenv("SHOT_W") ? getenv("SHOT_W") : "1300");
    test::ShownWindow window{w, 1100};
    ModalHost host;
    DashboardPage page(DashboardActions{[] {}, {}, [] {}});
    host.setHome(page);
    window.show(host);
    // A fixed wait, with no condition to end it early, for the figures to load and be drawn before
    // the picture is taken.
    test::runLoopFor(1500);
    if (getenv("SHOT_DIALOG")) { page.engineChip().clicked(); test::runLoopFor(500); }
    auto pix = Gdk::Pixbuf::create(window.window.get_window(), 0, 0, window.window.get_width(), window.window.get_height());
    // Saving does not create the folder, so /tmp/shots must already exist.
    pix->save(std::string("/tmp/shots/") + (getenv("SHOT_NAME") ? getenv("SHOT_NAME") : "dash") + ".png", "png");
}
}
}
