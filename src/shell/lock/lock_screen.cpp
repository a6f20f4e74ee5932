/*
 * Draws the card that asks for the master password and passes what is typed to a state object,
 * which does the unlocking. Signals from the fields and buttons go into the state; its change
 * signal leads back to render, which sets the changing parts of the card from it. The same card
 * serves the first run, with a second field to confirm the password, and the case of books open
 * elsewhere, where the fields vanish and the main button closes the program. The theme button
 * takes a separate path through the dark mode provider. PaintAwaiter lets the state wait until a
 * redraw has reached the screen.
 */
#include "shell/lock/lock_screen.h"

#include <algorithm>
#include <array>
#include <coroutine>
#include <string_view>

#include "platform/log.h"
#include "widgets/widget_providers.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"

namespace kebro::shell {
using namespace kebro::widgets;

namespace {

// The plain rules are the light look, and those under .kebro-dark override them. renderTheme puts
// that class on the screen itself, so every dark rule here has to be written as a descendant of
// it.
constexpr const char* kLockCss = R"css(
.kebro-lock-card {
  padding: 40px;
  border-radius: 16px;
  border: 1px solid @kebro_divider;
}
.kebro-lock-title { font-size: 24px; font-weight: bold; }
.kebro-lock-subtitle { opacity: 0.75; }
.kebro-lock-warning {
  padding: 12px;
  border-radius: 8px;
  border: 1px solid #EF4444;
  background-color: #FEF2F2;
  color: #B91C1C;
}
.kebro-dark .kebro-lock-warning { background-color: alpha(#EF4444, 0.12); color: #FCA5A5; }
.kebro-lock-warning label { font-weight: bold; }
.kebro-lock-notice {
  padding: 12px;
  border-radius: 8px;
  border: 1px solid #F59E0B;
  background-color: #FFFBEB;
  color: #92400E;
}
.kebro-dark .kebro-lock-notice { background-color: alpha(#F59E0B, 0.12); color: #FCD34D; }
.kebro-lock-field-label { font-size: 12px; opacity: 0.8; }
.kebro-lock-eye { min-width: 36px; padding: 0 6px; }
.kebro-lock-error { color: #DC2626; font-size: 12px; }
.kebro-dark .kebro-lock-error { color: #F87171; }
button.kebro-lock-unlock { min-height: 44px; font-weight: bold; }
.kebro-lock-theme { border-radius: 20px; padding: 8px; }
)css";

// Resumes once the widget's window has painted a frame (and that frame's work has finished), or
// after a short fallback when no frame comes: an unmapped widget, a window that went away.
class PaintAwaiter {
public:
    // Asks for a redraw so that a frame is due even if nothing else on the window has changed.
    // Without a widget that is mapped and has a frame clock, clock_ stays null and the co_await
    // goes straight on.
    explicit PaintAwaiter(GtkWidget* widget) {
        if (widget == nullptr || !gtk_widget_get_mapped(widget)) return;
        clock_ = gtk_widget_get_frame_clock(widget);
        if (clock_ == nullptr) return;
        // The window may go away during the wait; this reference keeps the clock valid for the
        // disconnect in clear() and is given back in the destructor.
        g_object_ref(clock_);
        gtk_widget_queue_draw(widget);
    }
    // A copy would hold the same handler ids and the same clock reference and release them twice.
    // The callbacks also keep this object's address, so it has to stay where it was built.
    PaintAwaiter(const PaintAwaiter&) = delete;
    PaintAwaiter& operator=(const PaintAwaiter&) = delete;
    ~PaintAwaiter() {
        // If the coroutine is destroyed while it waits, this removes the pending callbacks, which
        // would otherwise run with a dangling pointer.
        clear();
        if (clock_ != nullptr) g_object_unref(clock_);
    }

    bool await_ready() const noexcept { return clock_ == nullptr; }
    void await_suspend(std::coroutine_handle<> h) noexcept {
        // The handle is stored before any callback is registered, as each route to resume() uses
        // it. The paint signal and the timeout then race, and the one that gets to resume() first
        // cancels the other.
        waiting_ = h;
        painted_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(&PaintAwaiter::onAfterPaint), this);
        fallback_ = g_timeout_add(kFallbackMs, &PaintAwaiter::onFallback, this);
    }
    void await_resume() const noexcept {}

private:
    // The longest wait in milliseconds, measured from the suspension; it still counts while the
    // idle step after a paint is pending.
    static constexpr guint kFallbackMs = 250;

    // An id of 0 means not registered, so this can run at any moment and more than once. Each
    // callback must zero its own id when it is finished, or a handler or source would be removed
    // that no longer exists.
    void clear() {
        if (painted_ != 0) g_signal_handler_disconnect(clock_, painted_);
        if (fallback_ != 0) g_source_remove(fallback_);
        if (idle_ != 0) g_source_remove(idle_);
        painted_ = fallback_ = idle_ = 0;
    }
    // The probe that follows must not run inside the frame clock's own emission.
    static void onAfterPaint(GdkFrameClock*, gpointer data) {
        auto* self = static_cast<PaintAwaiter*>(data);
        // One frame is enough: the handler leaves at once so that later frames do not queue
        // further idle steps. The fallback stays armed until the idle step has run.
        g_signal_handler_disconnect(self->clock_, self->painted_);
        self->painted_ = 0;
        if (self->idle_ == 0) self->idle_ = g_idle_add(&PaintAwaiter::onIdle, self);
    }
    static gboolean onIdle(gpointer data) {
        auto* self = static_cast<PaintAwaiter*>(data);
        // Zeroed first because the returned G_SOURCE_REMOVE already ends this source, and clear()
        // must not remove it as well. After resume() only that constant is used, since self may be
        // gone.
        self->idle_ = 0;
        self->resume();
        return G_SOURCE_REMOVE;
    }
    static gboolean onFallback(gpointer data) {
        auto* self = static_cast<PaintAwaiter*>(data);
        self->fallback_ = 0;
        self->resume();
        return G_SOURCE_REMOVE;
    }
    void resume() {
        clear();
        // Resuming may destroy this awaiter: nothing of it is touched afterwards.
        waiting_.resume();
    }

    GdkFrameClock* clock_ = nullptr;
    gulong painted_ = 0;
    guint fallback_ = 0;
    guint idle_ = 0;
    std::coroutine_handle<> waiting_;
};

// The awaiter is a temporary in this coroutine's frame and lives until the wait is over, which
// keeps the address held by its callbacks valid.
Task<void> waitForPaint(GtkWidget* widget) { co_await PaintAwaiter(widget); }

// What the card says: unlocking books that exist, or creating them on the first run.
struct CardTexts {
    const char* title;
    const char* subtitle;
    const char* action;
};
constexpr CardTexts kUnlockTexts{"Database Locked", "Enter your master password to unlock your encrypted financial data.",
                                 "Unlock Database"};
constexpr CardTexts kCreateTexts{
    "Create Your Database",
    "Choose a master password. It encrypts your financial data and is asked for every time Kebro starts.",
    "Create Database"};

// Puts the state's text into the field when they differ (the state cleared it).
void mirrorText(Gtk::Entry& field, const std::string& text) {
    // Read in place: a copy of the field's text would be freed unwiped, and the text is a password.
    if (std::string_view(gtk_entry_get_text(field.gobj())) != text) field.set_text(text);
}

}  // namespace

LockScreen::LockScreen(ProviderScope& scope, LockScreenServices services)
    : scope_(scope), state_([this, &services] {
          // The default wait has to be filled in before the services move into state_, hence the
          // lambda that runs inside the initialiser. A caller's own waitForRedraw, for example one
          // that returns at once, is left as it is.
          if (!services.waitForRedraw) services.waitForRedraw = [this] { return waitForPaint(GTK_WIDGET(gobj())); };
          return std::move(services);
      }()) {
    // Above the theme's sheet, whose named colours it uses.
    installScreenStyle(kLockCss, "LockScreen", GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    nameWidget(*this, "lock-screen");
    get_style_context()->add_class("kebro-root");
    set_hexpand(true);
    set_vexpand(true);

    buildCard();

    // Without horizontal scrolling the window cannot become narrower than the card; in a window
    // that is too low, the card scrolls vertically.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_hexpand(true);
    scroller_.set_vexpand(true);
    centre_.set_halign(Gtk::ALIGN_CENTER);
    centre_.set_valign(Gtk::ALIGN_CENTER);
    centre_.set_margin_top(24);
    centre_.set_margin_bottom(24);
    centre_.pack_start(card_, false, false);
    scroller_.add(centre_);
    add(scroller_);

    nameWidget(theme_, "lock-theme");
    theme_.set_relief(Gtk::RELIEF_NONE);
    theme_.get_style_context()->add_class("kebro-lock-theme");
    theme_.set_image(themeIcon_);
    theme_.set_always_show_image(true);
    theme_.set_halign(Gtk::ALIGN_END);
    theme_.set_valign(Gtk::ALIGN_START);
    theme_.set_margin_top(16);
    theme_.set_margin_end(16);
    theme_.signal_clicked().connect([this] {
        // Only the provider is changed here. The watch below then calls renderTheme, which draws
        // the new look and updates dark_, so a theme change made elsewhere takes the same path.
        guarded("LockScreen", [this] { scope_.set(darkModeProvider, !dark_); });
    });
    // Laid over the scroller instead of into it, so the button stays in its corner while the card
    // scrolls.
    add_overlay(theme_);

    // A person starts typing the password at once: the keyboard waits in the first field, not on
    // the theme button that comes first in the window.
    signal_map().connect(
        [this] {
            // When the books are open elsewhere the fields are hidden, and there is nothing to
            // type into.
            if (fieldColumn_.get_visible()) password_.grab_focus();
        },
        true);

    stateWatch_ = state_.signalChanged().connect([this] { render(); });
    darkWatch_ = scope_.watch(darkModeProvider, [this](const bool& dark) { renderTheme(dark); });
    renderTheme(scope_.read(darkModeProvider));
    render();
    show_all();
    // show_all also shows children that the first render had hidden, such as an unused error line
    // or the spinner. This second pass hides again what the state does not call for.
    render();
}

// The body runs before the members are destroyed, so both watches are cut while the widgets that
// their handlers draw into still exist. The dark mode watch matters most, as the scope it was made
// on is not owned by this screen.
LockScreen::~LockScreen() {
    state_.dispose();
    stateWatch_.disconnect();
    darkWatch_.disconnect();
}

void LockScreen::buildCard() {
    card_.get_style_context()->add_class("kebro-surface");
    card_.get_style_context()->add_class("kebro-lock-card");
    card_.set_size_request(440, -1);

    lockIcon_.set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_DIALOG);
    lockIcon_.set_pixel_size(56);
    lockIcon_.get_style_context()->add_class("kebro-primary-text");
    card_.pack_start(lockIcon_, false, false);

    // Title and subtitle are chosen here once, from firstRun() at construction. render later
    // rewrites only the button's action text.
    const CardTexts& texts = state_.firstRun() ? kCreateTexts : kUnlockTexts;
    setSpokenName(*this, texts.title);
    title_.set_text(texts.title);
    title_.get_style_context()->add_class("kebro-lock-title");
    card_.pack_start(title_, false, false);

    subtitle_.set_text(texts.subtitle);
    subtitle_.set_line_wrap(true);
    subtitle_.set_max_width_chars(44);
    subtitle_.set_justify(Gtk::JUSTIFY_CENTER);
    subtitle_.get_style_context()->add_class("kebro-lock-subtitle");
    card_.pack_start(subtitle_, false, false);

    warning_.get_style_context()->add_class("kebro-lock-warning");
    warningIcon_.set_from_icon_name("dialog-warning-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    warningIcon_.set_valign(Gtk::ALIGN_START);
    warningText_.set_text(
        "WARNING: Secure your password! There is no way to recover it. If lost, your database will be "
        "permanently locked and useless.");
    warningText_.set_line_wrap(true);
    warningText_.set_max_width_chars(40);
    warningText_.set_xalign(0);
    warning_.pack_start(warningIcon_, false, false);
    warning_.pack_start(warningText_, true, true);
    card_.pack_start(warning_, false, false);

    nameWidget(noticeText_, "lock-notice");
    notice_.get_style_context()->add_class("kebro-lock-notice");
    noticeIcon_.set_from_icon_name("dialog-information-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    noticeIcon_.set_valign(Gtk::ALIGN_START);
    noticeText_.set_line_wrap(true);
    noticeText_.set_max_width_chars(40);
    noticeText_.set_xalign(0);
    notice_.pack_start(noticeIcon_, false, false);
    notice_.pack_start(noticeText_, true, true);
    card_.pack_start(notice_, false, false);

    fieldLabel_.set_text("Master Password");
    fieldLabel_.set_xalign(0);
    fieldLabel_.set_mnemonic_widget(password_);
    fieldLabel_.get_style_context()->add_class("kebro-lock-field-label");
    fieldColumn_.pack_start(fieldLabel_, false, false);

    nameWidget(password_, "lock-password");
    setSpokenName(password_, "Master Password");
    password_.set_visibility(false);
    password_.set_invisible_char(U'•');
    password_.set_activates_default(false);
    password_.set_icon_from_icon_name("dialog-password-symbolic", Gtk::ENTRY_ICON_PRIMARY);
    password_.set_hexpand(true);
    // The field stays editable while unlocking; only the submission is ignored then.
    password_.signal_changed().connect([this] { state_.setPasswordText(gtk_entry_get_text(password_.gobj())); });
    // Enter in the first field submits unless the confirmation is still missing. Someone who has
    // filled both fields and returns here to correct the first can therefore submit without
    // passing through the second again.
    password_.signal_activate().connect([this] {
        if (state_.isUnlocking()) return;
        // On the first run Enter leads on to the second field before it submits.
        if (state_.firstRun() && gtk_entry_get_text_length(confirm_.gobj()) == 0) {
            confirm_.grab_focus();
            return;
        }
        submit();
    });
    fieldRow_.pack_start(password_, true, true);

    nameWidget(eye_, "lock-toggle-visibility");
    eye_.set_relief(Gtk::RELIEF_NONE);
    // A click on the eye leaves the keyboard in the field being typed in; Tab can still reach the
    // button.
    eye_.set_focus_on_click(false);
    eye_.get_style_context()->add_class("kebro-lock-eye");
    eye_.set_image(eyeIcon_);
    eye_.set_always_show_image(true);
    eye_.signal_clicked().connect([this] { guarded("LockScreen", [this] { state_.togglePasswordVisibility(); }); });
    fieldRow_.pack_start(eye_, false, false);
    fieldColumn_.pack_start(fieldRow_, false, false);

    confirmLabel_.set_text("Confirm Master Password");
    confirmLabel_.set_xalign(0);
    confirmLabel_.set_mnemonic_widget(confirm_);
    confirmLabel_.set_margin_top(6);
    confirmLabel_.get_style_context()->add_class("kebro-lock-field-label");
    nameWidget(confirm_, "lock-confirm-password");
    setSpokenName(confirm_, "Confirm Master Password");
    confirm_.set_invisible_char(U'•');
    confirm_.set_icon_from_icon_name("dialog-password-symbolic", Gtk::ENTRY_ICON_PRIMARY);
    confirm_.signal_changed().connect([this] { state_.setConfirmText(gtk_entry_get_text(confirm_.gobj())); });
    confirm_.signal_activate().connect([this] {
        if (!state_.isUnlocking()) submit();
    });
    confirmRow_.pack_start(confirm_, true, true);
    confirmRow_.pack_start(eyeGap_, false, false);
    // The size group ties the gap beside the second field to the eye button beside the first, so
    // that both fields end at the same place.
    eyeWidth_->add_widget(eye_);
    eyeWidth_->add_widget(eyeGap_);
    fieldColumn_.pack_start(confirmLabel_, false, false);
    fieldColumn_.pack_start(confirmRow_, false, false);
    // The second field exists only while no books do.
    confirmLabel_.set_no_show_all(!state_.firstRun());
    // The constructor's show_all would otherwise reveal the label and the row on a later run. On
    // the first run the flag is false, and show_all is what makes them appear.
    confirmRow_.set_no_show_all(!state_.firstRun());

    // Tab goes from the password to its confirmation, and only then to the eye button beside the
    // first field: typing meant for the second field would otherwise land on the button.
    fieldColumn_.signal_focus().connect([this](Gtk::DirectionType direction) { return moveFocusInFields(direction); },
                                        false);

    nameWidget(error_, "lock-error");
    error_.set_xalign(0);
    error_.set_line_wrap(true);
    error_.get_style_context()->add_class("kebro-lock-error");
    fieldColumn_.pack_start(error_, false, false);
    card_.pack_start(fieldColumn_, false, false);

    nameWidget(unlock_, "lock-unlock");
    setSpokenName(unlock_, texts.action);
    unlock_.get_style_context()->add_class("kebro-raised");
    unlock_.get_style_context()->add_class("kebro-lock-unlock");
    unlockLabel_.set_text(texts.action);
    spinner_.set_size_request(20, 20);
    unlockContent_.set_halign(Gtk::ALIGN_CENTER);
    unlockContent_.pack_start(unlockLabel_, false, false);
    unlockContent_.pack_start(spinner_, false, false);
    unlock_.add(unlockContent_);
    unlock_.signal_clicked().connect([this] { submit(); });
    card_.pack_start(unlock_, false, false);
}

// Replaces the box's own Tab order with password, confirmation, eye. It is connected ahead of the
// default handler, and returning true tells GTK that the focus has been placed.
bool LockScreen::moveFocusInFields(Gtk::DirectionType direction) {
    // Arrow keys and other directions keep GTK's usual behaviour.
    if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD) return false;
    const std::array<Gtk::Widget*, 3> order{&password_, &confirm_, &eye_};
    const Gtk::Widget* focused = nullptr;
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) focused = window->get_focus();
    // With no window or no focused widget, focused is null, which matches no entry and so counts
    // as coming from outside.
    const auto at = std::find(order.begin(), order.end(), focused);
    const bool forward = direction == Gtk::DIR_TAB_FORWARD;
    // From outside the fields, the first (or, going back, the last) that takes the keyboard.
    std::ptrdiff_t i = at == order.end() ? (forward ? -1 : std::ssize(order)) : at - order.begin();
    // The index steps before it is tested, which is why it starts one outside the range for an
    // arrival from elsewhere. Forward from the password it goes from 0 to 1, the confirmation;
    // when that is hidden it moves on to 2, the eye. Backward from the unlock button it starts at
    // 3 and lands on 2.
    for (i += forward ? 1 : -1; i >= 0 && i < std::ssize(order); i += forward ? 1 : -1) {
        Gtk::Widget* next = order[std::size_t(i)];
        // A widget that is hidden, insensitive or unable to take the focus is passed over;
        // grabbing it would leave the keyboard nowhere useful.
        if (!next->get_is_drawable() || !next->is_sensitive() || !next->get_can_focus()) continue;
        next->grab_focus();
        return true;
    }
    // Past the last field the keyboard moves on to what follows the fields; the box's own handler,
    // which would go back into the second field, does not run.
    g_signal_stop_emission_by_name(fieldColumn_.gobj(), "focus");
    return false;
}

// The shared end of the main button and of Enter in either field. It does not test for a running
// attempt itself: the Enter handlers do so, and render makes the button insensitive meanwhile. A
// new caller needs the same check.
void LockScreen::submit() {
    if (state_.booksOpenElsewhere()) {
        guarded("LockScreen", [this] { state_.closeProgram(); });
        return;
    }
    guarded("LockScreen", [this] { start(state_.unlockDatabase(), "LockScreen"); });
}

// Works from the state alone, so it can run after any change and as often as needed. The title,
// the subtitle and the theme are not its concern.
void LockScreen::render() {
    const bool obscure = state_.obscurePassword();
    password_.set_visibility(!obscure);
    confirm_.set_visibility(!obscure);
    // When the state has cleared its texts, this empties the fields too. Doing so fires their
    // changed handlers, which hand the same empty text back to the state.
    mirrorText(password_, state_.passwordText());
    mirrorText(confirm_, state_.confirmText());
    eyeIcon_.set_from_icon_name(obscure ? "view-reveal-symbolic" : "view-conceal-symbolic", Gtk::ICON_SIZE_BUTTON);
    const char* eyeName = obscure ? "Show password" : "Hide password";
    eye_.set_tooltip_text(eyeName);
    setSpokenName(eye_, eyeName);

    const auto& error = state_.unlockError();
    // A refused attempt empties the fields: the keyboard goes back to the first one, wherever the
    // press that submitted left it.
    const bool refused = error.has_value() && !state_.isUnlocking() && (!error_.get_visible() || error_.get_text() != *error);
    // The comparison above needs the label's old text, so it must come before this line. Once the
    // error is shown, a further render with the same text, for example after a press on the eye,
    // does not count as refused and leaves the keyboard where it is.
    error_.set_text(error ? *error : "");
    error_.set_visible(error.has_value());
    // Before the screen is mapped the map handler places the focus, so nothing is done here.
    if (refused && password_.get_mapped()) password_.grab_focus();

    const auto& notice = state_.notice();
    noticeText_.set_text(notice ? *notice : "");
    notice_.set_visible(notice.has_value());
    const bool elsewhere = state_.booksOpenElsewhere();
    fieldColumn_.set_visible(!elsewhere);
    // The button's text must agree with what submit() does: both depend on booksOpenElsewhere(),
    // so change them together.
    const char* action = elsewhere ? "Close" : (state_.firstRun() ? kCreateTexts : kUnlockTexts).action;
    unlockLabel_.set_text(action);
    setSpokenName(unlock_, action);

    const bool busy = state_.isUnlocking();
    // The spinner takes the label's place during an attempt, and the insensitive button blocks a
    // second one.
    unlock_.set_sensitive(!busy);
    unlockLabel_.set_visible(!busy);
    spinner_.set_visible(busy);
    if (busy)
        spinner_.start();
    else
        spinner_.stop();
}

void LockScreen::renderTheme(bool dark) {
    // Remembered so that the theme button can set the opposite of what is shown now.
    dark_ = dark;
    if (dark)
        get_style_context()->add_class("kebro-dark");
    else
        get_style_context()->remove_class("kebro-dark");
    // Icon and tooltip describe what a press leads to, not the present mode: in the dark look the
    // button shows a sun.
    themeIcon_.set_from_icon_name(dark ? "weather-clear-symbolic" : "weather-clear-night-symbolic",
                                  Gtk::ICON_SIZE_LARGE_TOOLBAR);
    const char* tip = dark ? "Switch to Light Mode" : "Switch to Dark Mode";
    theme_.set_tooltip_text(tip);
    setSpokenName(theme_, tip);
}

}  // namespace kebro::shell
