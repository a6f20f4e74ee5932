/*
 * Turns the native file chooser's response signal into something a coroutine can await. pickFile
 * first asks the override, which answers without any dialog; otherwise it builds a chooser, sets
 * its filters and start folder, and suspends on a ResponseAwaiter. The response handler stores the
 * answer and schedules an idle callback, and that callback resumes pickFile, which reads the path
 * from the chooser it still holds.
 */
#include "widgets/file_picker.h"

#include <gtkmm.h>

#include <coroutine>

namespace kebro::widgets {

namespace {

// A function-local static is built on first use, so setting an override does not depend on the
// order in which globals are initialised.
FilePickerOverride& pickerOverride() {
    static FilePickerOverride picker;
    return picker;
}

// Resumes the waiting coroutine from the main loop once the chooser answers, never from inside the
// chooser's own signal, which the coroutine may end by dropping the chooser.
class ResponseAwaiter {
public:
    explicit ResponseAwaiter(Glib::RefPtr<Gtk::FileChooserNative> chooser) : chooser_(std::move(chooser)) {}
    ResponseAwaiter(const ResponseAwaiter&) = delete;
    ResponseAwaiter& operator=(const ResponseAwaiter&) = delete;
    // Both connections capture this object or the coroutine handle, so they must be cut if the
    // coroutine is destroyed while it waits.
    ~ResponseAwaiter() {
        response_.disconnect();
        resume_.disconnect();
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        // The handler is connected before the chooser is shown, so no answer can come too early to
        // be seen.
        response_ = chooser_->signal_response().connect([this, h](int answer) {
            answer_ = answer;
            response_.disconnect();
            resume_ = Glib::signal_idle().connect([h] {
                h.resume();
                return false;
            });
        });
        chooser_->show();
    }
    int await_resume() const noexcept { return answer_; }

private:
    Glib::RefPtr<Gtk::FileChooserNative> chooser_;
    sigc::connection response_;
    sigc::connection resume_;
    int answer_ = Gtk::RESPONSE_CANCEL;
};

Glib::RefPtr<Gtk::FileChooserNative> makeChooser(Gtk::Widget* context, const std::string& title) {
    // A widget not yet placed in a window has a toplevel that is no Gtk::Window; the cast then
    // gives null and the chooser opens without a parent.
    Gtk::Window* parent = context ? dynamic_cast<Gtk::Window*>(context->get_toplevel()) : nullptr;
    return parent ? Gtk::FileChooserNative::create(title, *parent, Gtk::FILE_CHOOSER_ACTION_OPEN)
                  : Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_OPEN);
}

}  // namespace

void setFilePickerOverride(FilePickerOverride picker) { pickerOverride() = std::move(picker); }

Task<std::optional<std::string>> pickFile(Gtk::Widget* context, std::string title, std::vector<FileFilter> filters,
                                          std::string startFolder) {
    if (const FilePickerOverride& picker = pickerOverride()) co_return picker(title, filters, startFolder);

    Glib::RefPtr<Gtk::FileChooserNative> chooser = makeChooser(context, title);
    chooser->set_select_multiple(false);
    chooser->set_modal(true);
    for (const FileFilter& wanted : filters) {
        Glib::RefPtr<Gtk::FileFilter> filter = Gtk::FileFilter::create();
        filter->set_name(wanted.name);
        for (const std::string& pattern : wanted.patterns) filter->add_pattern(pattern);
        chooser->add_filter(filter);
    }
    if (!startFolder.empty() && Glib::file_test(startFolder, Glib::FILE_TEST_IS_DIR)) {
        chooser->set_current_folder(startFolder);
    }
    const int answer = co_await ResponseAwaiter(chooser);
    if (answer != Gtk::RESPONSE_ACCEPT) co_return std::nullopt;
    const std::string path = chooser->get_filename();
    // An accepted choice can still lack a local path, for example a remote location; it counts as
    // cancelled.
    if (path.empty()) co_return std::nullopt;
    co_return path;
}

}  // namespace kebro::widgets
