/*
 * Stacks modal dialogs and short messages over a home widget. present wraps a dialog in a
 * ModalLayer (scrim plus dialog), owned by a ModalRoute that the host keeps in routes_, the last
 * being the top. Closing runs through closeWith, which has the host detach the layer, then emits
 * the closed signal and resumes a waiting coroutine. Detached layers stay in a graveyard until the
 * main loop is idle. Messages use a separate queue, shown one at a time in a box above the
 * dialogs.
 */
#include "widgets/modal_host.h"

#include <algorithm>

#include "platform/log.h"
#include "widgets/movable_panel.h"
#include "widgets/widget_names.h"

namespace kebro::widgets {

// One open dialog on the screen: the scrim as main child and the dialog above it.
class ModalLayer : public Gtk::Overlay {
public:
    // The layer owns the dialog through dialog_, while scrim_ is a member that GTK merely holds as
    // a child. The route is held by reference and owns this layer, so it must outlive it,
    // including the time the layer spends in the graveyard if its handlers still run.
    ModalLayer(ModalRoute& route, std::unique_ptr<Gtk::Widget> dialog, const ModalOptions& options)
        : route_(route), dialog_(std::move(dialog)) {
        const char* name = options.name != nullptr ? options.name : "dialog";
        nameWidget(*this, name);
        set_halign(Gtk::ALIGN_FILL);
        set_valign(Gtk::ALIGN_FILL);

        nameWidget(scrim_, "modal-scrim");
        scrim_.get_style_context()->add_class("kebro-scrim");
        scrim_.set_can_focus(true);
        scrim_.get_accessible()->set_name(options.barrierDismissible ? "Close dialog" : "Dialog backdrop");
        scrim_.add_events(Gdk::BUTTON_PRESS_MASK);
        // Connected ahead of the default handler, so the press is dealt with here first.
        scrim_.signal_button_press_event().connect(sigc::mem_fun(*this, &ModalLayer::onScrimPress), false);
        scrim_.show();

        panel_ = dynamic_cast<MovablePanel*>(dialog_.get());
        if (panel_ != nullptr) {
            // The panel spans the layer and places its card itself; the scrim lies beneath the card
            // inside the panel, so a tap beside the card lands on it.
            panel_->add(scrim_);
            add(*panel_);
        } else {
            add(scrim_);
            dialog_->set_halign(Gtk::ALIGN_CENTER);
            dialog_->set_valign(Gtk::ALIGN_CENTER);
            add_overlay(*dialog_);
        }
        dialog_->show();
    }

    ~ModalLayer() override {
        // The dialog goes first, while the layer it sits in is still whole.
        if (panel_ != nullptr) panel_->Gtk::Container::remove(scrim_);
        // The scrim is a member of this layer and had to leave the panel first, so that the
        // panel's destruction does not take it along. The dialog is then unparented before it is
        // deleted.
        if (dialog_) {
            Gtk::Container::remove(*dialog_);
            dialog_.reset();
        }
    }

    Gtk::Widget* dialog() const { return dialog_.get(); }
    Gtk::EventBox& scrim() { return scrim_; }
    ModalRoute& route() { return route_; }

protected:
    // The focused child is offered the key first, so an open editor or list inside the dialog can
    // use Escape itself. An Escape left over is consumed even when the dialog may not be
    // dismissed, so it does not travel on to the widgets around the layer.
    bool on_key_press_event(GdkEventKey* event) override {
        if (Gtk::Overlay::on_key_press_event(event)) return true;
        if (event->keyval == GDK_KEY_Escape) {
            if (route_.options().barrierDismissible) {
                guarded("ModalHost", [this] { route_.close(); });
            }
            return true;
        }
        return false;
    }

private:
    bool onScrimPress(GdkEventButton* event) {
        // A double click also sends GDK_2BUTTON_PRESS, which is ignored here. Returning true for
        // the other presses too keeps them from reaching what lies beneath.
        if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return true;
        if (route_.options().barrierDismissible) {
            guarded("ModalHost", [this] { route_.close(); });
        }
        return true;
    }

    ModalRoute& route_;
    Gtk::EventBox scrim_;
    std::unique_ptr<Gtk::Widget> dialog_;
    MovablePanel* panel_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// ModalRoute

ModalRoute::~ModalRoute() = default;

Gtk::Widget* ModalRoute::content() const { return open_ && layer_ ? layer_->dialog() : nullptr; }

// The first answer wins: open_ drops before anything else runs, so a second close from a handler
// or from detach does nothing. The order matters: the layer is off the screen before closed_ is
// emitted, and the waiting coroutine comes last, finding the answer stored and the dialog gone.
void ModalRoute::closeWith(std::any answer) {
    if (!open_) return;
    open_ = false;
    answer_ = std::move(answer);
    // detach erases the host's reference, which may be the last one; this copy keeps the route
    // alive until the end of the function.
    std::shared_ptr<ModalRoute> keep = shared_from_this();
    if (host_ != nullptr) host_->detach(*this);
    host_ = nullptr;
    closed_.emit();
    resumeWaiting();
}

void ModalRoute::resumeWaiting() {
    // The handle is cleared before resuming, so it cannot be resumed twice, and a new wait begun
    // by the resumed code is not overwritten.
    if (std::coroutine_handle<> h = std::exchange(waiting_, {})) h.resume();
}

// ---------------------------------------------------------------------------------------------
// ModalHost

ModalHost::ModalHost() {
    set_name("modal-host");

    messageBox_.set_name("transient-message");
    messageBox_.get_style_context()->add_class("kebro-transient-message");
    messageBox_.set_halign(Gtk::ALIGN_CENTER);
    messageBox_.set_valign(Gtk::ALIGN_END);
    messageBox_.set_margin_bottom(24);
    messageBox_.set_margin_start(24);
    messageBox_.set_margin_end(24);
    // Keeps a show_all on the window from revealing an empty message box.
    messageBox_.set_no_show_all(true);
    messageLabel_.set_name("transient-message-text");
    messageLabel_.set_line_wrap(true);
    messageLabel_.set_max_width_chars(80);
    messageLabel_.set_xalign(0.0f);
    messageLabel_.set_selectable(false);
    // An event box takes no CSS padding: the room around the text is the label's.
    messageLabel_.set_margin_top(14);
    messageLabel_.set_margin_bottom(14);
    messageLabel_.set_margin_start(16);
    messageLabel_.set_margin_end(16);
    messageBox_.add(messageLabel_);
    messageLabel_.show();
    add_overlay(messageBox_);
    messageBox_.hide();
}

// Cuts the timer and the idle callback first, as both capture this host. The open routes are then
// closed by hand instead of through closeWith: they get no answer, closed_ is not emitted, and
// their layers are removed while the overlay still exists.
ModalHost::~ModalHost() {
    messageTimer_.disconnect();
    graveyardIdle_.disconnect();
    std::vector<std::shared_ptr<ModalRoute>> routes = std::move(routes_);
    routes_.clear();
    for (const std::shared_ptr<ModalRoute>& route : routes) {
        route->open_ = false;
        route->host_ = nullptr;
        if (route->layer_) {
            Gtk::Container::remove(*route->layer_);
            route->layer_.reset();
        }
        // Resumed from the loop, once the widgets are gone: the coroutine then finds its screen gone.
        if (route->waiting_) {
            // The captured pointer keeps the route alive until the loop runs, though the host has
            // let go of it.
            Glib::signal_idle().connect_once([route] { route->resumeWaiting(); });
        }
    }
    graveyard_.clear();
}

// The home widget is borrowed: replacing it takes the old one out of the overlay. Giving the same
// widget again is a no-op.
void ModalHost::setHome(Gtk::Widget& home) {
    if (home_ == &home) return;
    if (home_ != nullptr) remove();
    home_ = &home;
    add(home);
    home.show();
}

namespace {

bool takesText(GtkWidget* widget) {
    // A read-only entry does not count, since typing there would have no effect.
    if (GTK_IS_ENTRY(widget)) return gtk_editable_get_editable(GTK_EDITABLE(widget));
    return GTK_IS_TEXT_VIEW(widget) && gtk_text_view_get_editable(GTK_TEXT_VIEW(widget));
}

// Fields that take no typed text but are worked from the keyboard; a plain button is no field.
bool isChoiceField(GtkWidget* widget) {
    return GTK_IS_COMBO_BOX(widget) || GTK_IS_CALENDAR(widget) || GTK_IS_TREE_VIEW(widget) || GTK_IS_SWITCH(widget) ||
           GTK_IS_CHECK_BUTTON(widget) || GTK_IS_SCALE(widget);
}

// The first shown, sensitive widget under `root` (itself included, in the order it was packed) that
// `accepts` takes.
GtkWidget* firstField(GtkWidget* root, bool (*accepts)(GtkWidget*)) {
    // A hidden or insensitive container rules out its whole subtree, so focus cannot land on a
    // field that the user cannot see or use.
    if (!gtk_widget_get_visible(root) || !gtk_widget_get_sensitive(root)) return nullptr;
    // Tested before descending, so a combo box is taken as a whole rather than one of its inner
    // parts.
    if (accepts(root)) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
        found = firstField(GTK_WIDGET(child->data), accepts);
    // The list is a fresh copy and is freed; the widgets in it stay with their container.
    g_list_free(children);
    return found;
}

}  // namespace

void focusFirstField(Gtk::Widget& dialog) {
    // Where typing goes first: a text field; without one, the first field chosen from the keyboard.
    GtkWidget* field = firstField(dialog.gobj(), &takesText);
    if (field == nullptr) field = firstField(dialog.gobj(), &isChoiceField);
    if (field != nullptr) gtk_widget_grab_focus(field);
}

// Takes ownership of the dialog and answers a route shared with the host, so the caller may drop
// it while the dialog is open. The layer is built from the route's stored options and shown before
// any focus is taken, as focus needs a widget that is already in place.
std::shared_ptr<ModalRoute> ModalHost::present(std::unique_ptr<Gtk::Widget> dialog, ModalOptions options) {
    auto route = std::make_shared<ModalRoute>();
    route->host_ = this;
    route->options_ = options;
    route->layer_ = std::make_unique<ModalLayer>(*route, std::move(dialog), route->options_);
    add_overlay(*route->layer_);
    route->layer_->show();
    // Messages stay readable above every dialog.
    reorder_overlay(messageBox_, -1);
    routes_.push_back(route);
    // The dialog's layer takes the keyboard, so typing no longer reaches the screen beneath; no
    // button inside is focused, so Enter cannot confirm anything by accident.
    route->layer_->scrim().grab_focus();
    // When the dialog has no field, the focus stays on the scrim, which still receives Escape.
    focusFirstField(*route->layer_->dialog());
    return route;
}

std::shared_ptr<ModalRoute> ModalHost::topRoute() const { return routes_.empty() ? nullptr : routes_.back(); }

// Called from closeWith with open_ already false. Takes the route off the stack, buries its layer,
// closes the dialogs it owns, and finally gives the keyboard to the dialog now on top.
void ModalHost::detach(ModalRoute& route) {
    auto it = std::find_if(routes_.begin(), routes_.end(), [&](const auto& r) { return r.get() == &route; });
    // Worked out before the erase, which invalidates the iterator. Closing a dialog from the
    // middle of the stack must not pull the focus away from the top one.
    const bool wasTop = it != routes_.end() && std::next(it) == routes_.end();
    if (it != routes_.end()) routes_.erase(it);
    if (route.layer_) {
        Gtk::Container::remove(*route.layer_);
        buryLayer(std::move(route.layer_));
    }
    // A prompt never outlives the dialog that opened it (it would stand over another screen).
    std::vector<std::shared_ptr<ModalRoute>> owned;
    for (const auto& r : routes_)
        if (r->options_.owner == &route) owned.push_back(r);
    // Closing a route erases it from routes_, so the owned ones are collected first instead of
    // being closed inside the loop over that vector. Ownership chains unwind the same way: if A
    // owns B and B owns C, closing A closes B, which closes C.
    for (const auto& r : owned) r->close();
    if (wasTop && !routes_.empty() && routes_.back()->layer_) routes_.back()->layer_->scrim().grab_focus();
}

void ModalHost::buryLayer(std::unique_ptr<ModalLayer> layer) {
    // A dialog usually closes from one of its own handlers: its widgets are freed after that
    // handler has returned.
    graveyard_.push_back(std::move(layer));
    // One pending idle callback serves all layers buried before it runs.
    if (graveyardIdle_.connected()) return;
    graveyardIdle_ = Glib::signal_idle().connect([this] {
        graveyard_.clear();
        return false;
    });
}

// Tab and arrow movement stays within the top dialog; the home widget and lower dialogs are
// reached only when no dialog is open.
bool ModalHost::on_focus(Gtk::DirectionType direction) {
    if (routes_.empty() || !routes_.back()->layer_) return Gtk::Overlay::on_focus(direction);
    return routes_.back()->layer_->child_focus(direction);
}

void ModalHost::showMessage(const std::string& text, std::optional<Rgb> colour, int durationMs) {
    messages_.push_back(Message{text, colour, durationMs});
    // A message appears at once when none is showing; otherwise it waits its turn in the order
    // given.
    if (!current_) showNextMessage();
}

// Cuts the current message short; the next in the queue, if there is one, gets its full time.
void ModalHost::hideCurrentMessage() {
    messageTimer_.disconnect();
    showNextMessage();
}

std::optional<std::string> ModalHost::currentMessage() const {
    if (!current_) return std::nullopt;
    return current_->text;
}

// Moves the queue on by one and serves three callers: a first message, an early hide and the
// timer. With an empty queue it clears current_, which lets showMessage start again at once.
void ModalHost::showNextMessage() {
    messageTimer_.disconnect();
    auto boxStyle = messageBox_.get_style_context();
    auto labelStyle = messageLabel_.get_style_context();
    // The two providers are created and dropped as a pair, so one test covers both. Left in place,
    // the last message's colours would carry over to the next.
    if (messageBackground_) {
        boxStyle->remove_provider(messageBackground_);
        labelStyle->remove_provider(messageText_);
        messageBackground_.reset();
        messageText_.reset();
    }
    if (messages_.empty()) {
        current_.reset();
        messageBox_.hide();
        return;
    }
    current_ = std::move(messages_.front());
    messages_.pop_front();
    messageLabel_.set_text(current_->text);
    if (current_->colour) {
        messageBackground_ = Gtk::CssProvider::create();
        messageText_ = Gtk::CssProvider::create();
        try {
            messageBackground_->load_from_data("* { background-color: " + toHex(*current_->colour) + "; }");
            messageText_->load_from_data("* { color: " + toHex(readableTextOn(*current_->colour)) + "; }");
            // One step above application priority, so the message's colour beats a rule from a
            // style sheet added at that level.
            boxStyle->add_provider(messageBackground_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
            labelStyle->add_provider(messageText_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        } catch (const Glib::Error& e) {
            // A message that cannot be coloured is still shown, in the default style.
            logLine("ModalHost", "Could not colour a message: " + std::string(e.what()));
        }
    }
    messageBox_.show();
    messageTimer_ = Glib::signal_timeout().connect(
        [this] {
            guarded("ModalHost", [this] { showNextMessage(); });
            // Returning false makes the timer fire once; showNextMessage starts a new one for the
            // following message.
            return false;
        },
        static_cast<unsigned>(std::max(current_->durationMs, 0)));
}

// Walks up from the widget itself to the nearest enclosing host; null when the widget is not
// inside one.
ModalHost* ModalHost::of(Gtk::Widget& widget) {
    for (Gtk::Widget* w = &widget; w != nullptr; w = w->get_parent()) {
        if (auto* host = dynamic_cast<ModalHost*>(w)) return host;
    }
    return nullptr;
}

std::shared_ptr<ModalRoute> ModalHost::routeOf(Gtk::Widget& widget) {
    for (Gtk::Widget* w = &widget; w != nullptr; w = w->get_parent()) {
        if (auto* layer = dynamic_cast<ModalLayer*>(w)) {
            ModalRoute& route = layer->route();
            // A buried layer still has its children until the loop is idle, so a widget in it can
            // find its route; a closed route is answered as null.
            return route.isOpen() ? route.shared_from_this() : nullptr;
        }
    }
    return nullptr;
}

// Closes the innermost open dialog around the widget with the given answer. False means there was
// none, or it was already closed, and the answer is dropped.
bool ModalHost::closeDialogOf(Gtk::Widget& widget, std::any answer) {
    std::shared_ptr<ModalRoute> route = routeOf(widget);
    if (!route) return false;
    route->closeWith(std::move(answer));
    return true;
}

}  // namespace kebro::widgets
