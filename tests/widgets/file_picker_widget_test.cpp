/*
 * Drives the file picker through a real GTK chooser dialog and through an override that answers in
 * its place. Picking starts as a detached coroutine that writes into shared storage, and the test
 * then runs the main loop until the dialog or the answer appears. The outer optional of that
 * storage tells whether the picker has finished, the inner one whether a file was chosen.
 */
#include "widgets/file_picker.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <memory>
#include <stdexcept>

#include "platform/paths.h"
#include "support/gtk_test_support.h"

namespace kebro::widgets {
namespace {

using Answer = std::optional<std::optional<std::string>>;

// Everything but the context widget is taken by value, so the coroutine frame owns it after
// startPicking() has returned. The shared pointer keeps the answer's storage alive even if a test
// ends before the picker does.
Task<void> pickInto(std::shared_ptr<Answer> answer, Gtk::Widget* context, std::string title,
                    std::vector<FileFilter> filters, std::string start) {
    *answer = co_await pickFile(context, std::move(title), std::move(filters), std::move(start));
}

std::shared_ptr<Answer> startPicking(Gtk::Widget* context, const std::string& start) {
    auto answer = std::make_shared<Answer>();
    std::vector<FileFilter> filters;
    filters.push_back({"Encrypted backups", {"*.zip.enc"}});
    filters.push_back({"All files", {"*"}});
    pickInto(answer, context, "Choose a backup", std::move(filters), start).detach("FilePickerTest");
    return answer;
}

// The chooser dialog GTK shows for a native chooser when no desktop portal answers.
GtkFileChooserDialog* openChooserDialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkFileChooserDialog* found = nullptr;
    for (GList* w = windows; w; w = w->next) {
        // A hidden chooser does not count, or one left over from an earlier pick could be taken
        // for the new dialog.
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            found = GTK_FILE_CHOOSER_DIALOG(w->data);
        }
    }
    // The caller owns the list but not the windows in it, so only the list is freed.
    g_list_free(windows);
    return found;
}

class FilePickerTest : public test::GtkTest {
protected:
    // Runs even when a failed assertion has left a test early, so an override that refers to that
    // test's locals does not stay installed for the next one.
    void TearDown() override { setFilePickerOverride({}); }
    test::ShownWindow shown;
};

// A folder beside the test's home, not inside it. GTK 3's path bar forgets to cancel the query for the
// home button's icon when it drops its buttons to show another folder, and the late answer then writes
// into the freed button (an assertion, or worse, under load). A folder outside home has no such button.
class FolderOutsideHome {
public:
    FolderOutsideHome() {
        gchar* parent = g_path_get_dirname(test::tempRoot().c_str());
        std::string templ = paths::join(parent, "kebro-picker-XXXXXX");
        g_free(parent);
        // g_mkdtemp() replaces the X characters in place, so `templ` holds the real folder name
        // afterwards.
        if (!g_mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder");
        path = templ;
    }
    ~FolderOutsideHome() {
        if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
            while (const char* name = g_dir_read_name(dir)) g_unlink(paths::join(path, name).c_str());
            g_dir_close(dir);
        }
        // Removes an empty folder only. The loop above unlinks plain files, so a test that made a
        // subfolder in here would leave the folder behind.
        g_rmdir(path.c_str());
    }
    std::string path;
};

// Whether the chooser's file list shows a row, that is, its folder's listing has come in.
bool listsAFile(GtkWidget* widget) {
    // Searches the widget tree depth first and stops at the first tree view that has a row.
    if (GTK_IS_TREE_VIEW(widget)) {
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
        if (model && gtk_tree_model_iter_n_children(model, nullptr) > 0) return true;
    }
    if (!GTK_IS_CONTAINER(widget)) return false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    bool found = false;
    for (GList* c = children; c && !found; c = c->next) found = listsAFile(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

TEST_F(FilePickerTest, TheDialogOpensInTheStartFolderWithItsFiltersAndAnswersTheChosenFile) {
    shown.show(*Gtk::manage(new Gtk::Label("home")));
    FolderOutsideHome backups;
    const std::string& folder = backups.path;
    const std::string file = paths::join(folder, "a.zip.enc");
    test::writeFile(file, "x");

    // The first round accepts a selected file, the second cancels in the same folder and must
    // answer with no file.
    for (bool accept : {true, false}) {
        std::shared_ptr<Answer> answer = startPicking(&shown.window, folder);
        GtkFileChooserDialog* dialog = nullptr;
        // The condition stores the dialog as it looks for it, so a successful wait leaves the
        // pointer set for the checks below.
        ASSERT_TRUE(test::runLoopUntil([&] { return (dialog = openChooserDialog()) != nullptr; }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose a backup");
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), shown.window.gobj());
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        GSList* filters = gtk_file_chooser_list_filters(chooser);
        EXPECT_EQ(g_slist_length(filters), 2u);
        g_slist_free(filters);
        // The folder is loaded after the dialog maps.
        std::string current;
        test::runLoopUntil([&] {
            gchar* now = gtk_file_chooser_get_current_folder(chooser);
            current = now ? now : "";
            g_free(now);
            return current == folder;
        });
        // The wait's own result is not checked. If it gives up, this comparison fails and shows
        // the folder last seen.
        EXPECT_EQ(current, folder);

        if (accept) {
            // Asked before the listing is in, the chooser loads the folder again; once it is in, it selects.
            ASSERT_TRUE(test::runLoopUntil([&] { return listsAFile(GTK_WIDGET(dialog)); }));
            gtk_file_chooser_set_filename(chooser, file.c_str());
            // Setting the name only asks for the selection, so the response waits until the
            // chooser reports the file back.
            test::runLoopUntil([&] {
                gchar* picked = gtk_file_chooser_get_filename(chooser);
                const bool selected = picked && file == picked;
                g_free(picked);
                return selected;
            });
        }
        gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(test::runLoopUntil([&] { return answer->has_value(); })) << "accept: " << accept;
        if (accept) {
            // The first star reads through the shared pointer, the second opens the outer
            // optional, which leaves the optional path to compare.
            EXPECT_EQ(**answer, std::optional<std::string>(file));
        } else {
            EXPECT_EQ(**answer, std::nullopt);
        }
    }
}

TEST_F(FilePickerTest, AnOverrideAnswersInsteadOfTheDialogUntilCleared) {
    std::string seenTitle, seenStart;
    std::size_t seenFilters = 0;
    setFilePickerOverride([&](const std::string& title, const std::vector<FileFilter>& filters,
                              const std::string& start) -> std::optional<std::string> {
        seenTitle = title;
        seenStart = start;
        seenFilters = filters.size();
        return "/picked/file";
    });
    std::shared_ptr<Answer> answer = startPicking(nullptr, "/start");
    ASSERT_TRUE(test::runLoopUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, std::optional<std::string>("/picked/file"));
    EXPECT_EQ(seenTitle, "Choose a backup");
    EXPECT_EQ(seenStart, "/start");
    EXPECT_EQ(seenFilters, 2u);

    setFilePickerOverride({});
    // With the override cleared, the same call has to open the real dialog again, here without a
    // start folder.
    answer = startPicking(nullptr, {});
    ASSERT_TRUE(test::runLoopUntil([&] { return openChooserDialog() != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(openChooserDialog()), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(test::runLoopUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, std::nullopt);
}

}  // namespace
}  // namespace kebro::widgets
