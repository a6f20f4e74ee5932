#pragma once
// Folder widgets: screen parts every screen shares; includes platform and store.
// The in-window modal host at the root of the window: an overlay whose main child is the home
// screen and whose upper layers are the open dialogs, each above a dimming scrim, and the transient
// messages on top.
//
// A dialog is any widget: a MovablePanel fills the layer and places its card itself, anything else
// is centred at its natural size. A tap on the scrim (or Escape) closes a dialog only when its
// options allow it; dialogs that cannot be dismissed close only through their own flow. While a
// dialog is open the keyboard focus stays inside the top dialog; it opens on the dialog's first
// field, or on its layer when it has none (a button is never focused by itself, so Enter cannot
// confirm anything by accident).
//
// Answers: a dialog closes with an optional answer (std::any); a coroutine awaits it with
//     std::any answer = co_await route->closed();
// or, typed, `co_await showDialog<T>(host, std::move(widget), options)` (std::nullopt when the
// dialog was dismissed or answered with something else). g++ 12 may destroy a temporary made inside
// a co_await expression twice: the options and the awaiters here are trivially destructible and a
// std::unique_ptr survives it, but other arguments (a std::string, a vector) belong in variables
// made before the co_await. A coroutine that waits on a dialog is
// resumed when it closes; when the host itself goes away first, it is resumed from the main loop
// with no answer, after the widgets are gone (its Alive watch tells it to stop).
//
// Transient messages show one at a time at the bottom of the window, in the order asked, each for
// its duration.
#include <gtkmm.h>

#include <any>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "widgets/colour.h"

namespace kebro::widgets {

class ModalHost;
class ModalLayer;
class ModalRoute;

// Trivially destructible, so that it may be made right inside a co_await expression.
struct ModalOptions {
    // A tap on the scrim outside the dialog, or Escape, closes it without an answer.
    bool barrierDismissible = true;
    // The widget name and accessible id of the dialog's layer (read only while it is presented).
    const char* name = "dialog";
    // The dialog this one belongs to (a prompt it opened): closing that dialog closes this one too,
    // without an answer.
    const ModalRoute* owner = nullptr;
};

// One open dialog. Stays valid (as an object) as long as someone holds it; its widgets are released
// once it is closed.
class ModalRoute : public std::enable_shared_from_this<ModalRoute> {
public:
    ModalRoute() = default;
    ModalRoute(const ModalRoute&) = delete;
    ModalRoute& operator=(const ModalRoute&) = delete;
    ~ModalRoute();

    bool isOpen() const { return open_; }
    const ModalOptions& options() const { return options_; }
    // Closes without an answer; nothing happens when already closed.
    void close() { closeWith(std::any{}); }
    void closeWith(std::any answer);
    const std::any& answer() const { return answer_; }
    // The dialog widget while the dialog is open, else nullptr.
    Gtk::Widget* content() const;
    sigc::signal<void()>& signalClosed() { return closed_; }

    // Trivially destructible on purpose: g++ 12 may destroy a temporary made inside a co_await
    // expression twice, so the awaiter owns nothing. The route stays alive while it waits: the host
    // holds it while it is open and keeps it through its close.
    class ClosedAwaiter {
    public:
        explicit ClosedAwaiter(ModalRoute* route) noexcept : route_(route) {}
        bool await_ready() const noexcept { return !route_->open_; }
        void await_suspend(std::coroutine_handle<> h) noexcept { route_->waiting_ = h; }
        std::any await_resume() const { return route_->answer_; }

    private:
        ModalRoute* route_;
    };
    // Resumes once the dialog is closed (at once when it already is) with its answer. One coroutine
    // at a time may wait, and it must not be destroyed while it waits.
    ClosedAwaiter closed() noexcept { return ClosedAwaiter(this); }

private:
    friend class ModalHost;
    void resumeWaiting();

    ModalHost* host_ = nullptr;
    std::unique_ptr<ModalLayer> layer_;
    ModalOptions options_;
    bool open_ = true;
    std::any answer_;
    std::coroutine_handle<> waiting_;
    sigc::signal<void()> closed_;
};

class ModalHost : public Gtk::Overlay {
public:
    ModalHost();
    ~ModalHost() override;

    // The screen beneath every dialog (replaces the previous one).
    void setHome(Gtk::Widget& home);
    Gtk::Widget* home() const { return home_; }

    // Shows `dialog` above everything open so far.
    std::shared_ptr<ModalRoute> present(std::unique_ptr<Gtk::Widget> dialog, ModalOptions options = {});
    std::size_t openCount() const { return routes_.size(); }
    std::shared_ptr<ModalRoute> topRoute() const;

    // A transient message: text on `colour` (the theme's default when none) for `durationMs`.
    void showMessage(const std::string& text, std::optional<Rgb> colour = std::nullopt, int durationMs = 4000);
    // Takes the message shown now away at once; the next waiting one follows.
    void hideCurrentMessage();
    // The text of the message shown now, if any.
    std::optional<std::string> currentMessage() const;
    std::size_t pendingMessageCount() const { return messages_.size(); }

    // The nearest host enclosing `widget`, or nullptr.
    static ModalHost* of(Gtk::Widget& widget);
    // The open dialog `widget` sits in, or nullptr.
    static std::shared_ptr<ModalRoute> routeOf(Gtk::Widget& widget);
    // Closes the dialog `widget` sits in; answers whether there was one.
    static bool closeDialogOf(Gtk::Widget& widget, std::any answer = {});

protected:
    bool on_focus(Gtk::DirectionType direction) override;

private:
    friend class ModalRoute;
    struct Message {
        std::string text;
        std::optional<Rgb> colour;
        int durationMs;
    };

    void detach(ModalRoute& route);
    void showNextMessage();
    void buryLayer(std::unique_ptr<ModalLayer> layer);

    Gtk::Widget* home_ = nullptr;
    std::vector<std::shared_ptr<ModalRoute>> routes_;
    std::vector<std::unique_ptr<ModalLayer>> graveyard_;
    sigc::connection graveyardIdle_;

    Gtk::EventBox messageBox_;
    Gtk::Label messageLabel_;
    Glib::RefPtr<Gtk::CssProvider> messageBackground_;
    Glib::RefPtr<Gtk::CssProvider> messageText_;
    std::deque<Message> messages_;
    std::optional<Message> current_;
    sigc::connection messageTimer_;
};

// Gives the keyboard focus to the dialog's first field: its first text field, or else its first
// choice (menu, calendar, list, switch, check box); with neither, the focus stays where it is.
// `present` does it for every dialog it shows.
void focusFirstField(Gtk::Widget& dialog);

// Shows `dialog` and awaits a typed answer: std::nullopt when it was dismissed or answered with a
// value of another type.
template <class T>
Task<std::optional<T>> showDialog(ModalHost& host, std::unique_ptr<Gtk::Widget> dialog, ModalOptions options = {}) {
    std::shared_ptr<ModalRoute> route = host.present(std::move(dialog), std::move(options));
    std::any answer = co_await route->closed();
    if (const T* value = std::any_cast<T>(&answer)) co_return *value;
    co_return std::nullopt;
}

}  // namespace kebro::widgets
