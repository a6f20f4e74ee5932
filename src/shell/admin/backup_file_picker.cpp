#include "shell/admin/backup_file_picker.h"

#include <gtkmm.h>

#include <coroutine>

#include "widgets/modal_host.h"

namespace kebro::admin {
using namespace kebro::widgets;

namespace {

// Resumes the waiting coroutine from the main loop once the chooser answers, never from inside the
// chooser's own signal, which the coroutine may end by dropping the chooser.
class ResponseAwaiter {
public:
    explicit ResponseAwaiter(Glib::RefPtr<Gtk::FileChooserNative> chooser) : chooser_(std::move(chooser)) {}
    ResponseAwaiter(const ResponseAwaiter&) = delete;
    ResponseAwaiter& operator=(const ResponseAwaiter&) = delete;
    ~ResponseAwaiter() {
        response_.disconnect();
        resume_.disconnect();
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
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

}  // namespace

Task<std::optional<std::string>> pickBackupFile(kebro::widgets::ModalHost* host) {
    Gtk::Window* parent = nullptr;
    if (host) parent = dynamic_cast<Gtk::Window*>(host->get_toplevel());
    Glib::RefPtr<Gtk::FileChooserNative> chooser =
        parent ? Gtk::FileChooserNative::create("", *parent, Gtk::FILE_CHOOSER_ACTION_OPEN)
               : Gtk::FileChooserNative::create("", Gtk::FILE_CHOOSER_ACTION_OPEN);
    chooser->set_select_multiple(false);
    chooser->set_modal(true);
    const int answer = co_await ResponseAwaiter(chooser);
    if (answer != Gtk::RESPONSE_ACCEPT) co_return std::nullopt;
    const std::string path = chooser->get_filename();
    if (path.empty()) co_return std::nullopt;
    co_return path;
}

}  // namespace kebro::admin
