/*
 * Builds the pieces the register's entry dialogs share and runs the date and category pickers as
 * coroutines. A dialog makes a card, fills its body and button row, wraps it with inMovablePanel
 * and hands the panel to the modal host. A button handler then calls closeDialogOf on the card,
 * and the value given there resumes the coroutine that awaits the dialog. WriteInProgress covers
 * the span of a save, and its destructor undoes the lock only while the dialog is still alive.
 */
#include "register/entry_dialog_kit.h"

#include <algorithm>
#include <ctime>

#include "accounts/category_search_picker.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/providers.h"
#include "widgets/movable_panel.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"

namespace kebro::journal {
using widgets::nameWidget;

namespace {
// Serves both as the name the style sheet is installed under and as the tag passed to guarded by
// the button handlers.
constexpr const char* kClass = "EntryDialog";

// GTK matches these selectors to the add_class calls by plain text, so a class renamed on one side
// only loses its style without any error.
constexpr const char* kEntryDialogCss = R"css(
.kebro-entry-dialog { padding: 22px; border-radius: 16px; }
.kebro-entry-title { font-weight: bold; font-size: 17px; }
.kebro-entry-subtitle { font-size: 12px; opacity: 0.7; }
.kebro-entry-caption { font-size: 11px; font-weight: bold; opacity: 0.7; }
.kebro-entry-chip { border-radius: 10px; padding: 8px 10px; background-image: none; border: 1px solid rgba(100, 116, 139, 0.35); transition: background-color 150ms, border-color 150ms; }
.kebro-entry-chip.selected { font-weight: bold; }
.kebro-entry-preview { border-radius: 12px; padding: 12px; background-color: rgba(99, 102, 241, 0.08); border: 1px solid rgba(99, 102, 241, 0.25); }
.kebro-entry-preview-amount { font-weight: bold; font-size: 16px; }
.kebro-entry-muted { opacity: 0.7; }
.kebro-entry-italic { font-style: italic; opacity: 0.7; }
.kebro-entry-error { color: #EF4444; }
.kebro-entry-note { color: #D97706; font-size: 12px; }
button.kebro-entry-primary { background-image: none; background-color: #10B981; color: #FFFFFF; border: none; font-weight: bold; }
button.kebro-entry-primary:disabled { opacity: 0.6; }
.kebro-entry-void-on { color: #EF4444; font-weight: bold; }
.kebro-entry-locked { border-radius: 10px; padding: 10px; background-color: rgba(16, 185, 129, 0.10); border: 1px solid rgba(16, 185, 129, 0.45); }
.kebro-entry-account-row { padding: 10px 6px; }
.kebro-entry-wallet { background-color: rgba(14, 165, 233, 0.15); color: #0EA5E9; border-radius: 999px; min-width: 32px; min-height: 32px; }
)css";

}  // namespace

void installEntryDialogStyle() { widgets::installScreenStyle(kEntryDialogCss, kClass); }

// The width is a minimum request and -1 leaves the height to the content. The body takes the spare
// space, while pack_end keeps the button row at the bottom whatever a dialog adds to the body
// later.
EntryDialogCard::EntryDialogCard(const std::string& name, bool dark, int width, const std::string& iconName,
                                 const std::string& title)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16) {
    installEntryDialogStyle();
    nameWidget(*this, name);
    get_style_context()->add_class("kebro-dialog");
    get_style_context()->add_class("kebro-entry-dialog");
    if (dark) get_style_context()->add_class("kebro-entry-dark");
    set_size_request(width, -1);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    icon_.set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    headerRow_.pack_start(icon_, false, false);
    title_.set_text(title);
    title_.set_halign(Gtk::ALIGN_START);
    title_.get_style_context()->add_class("kebro-entry-title");
    subtitle_.set_halign(Gtk::ALIGN_START);
    subtitle_.get_style_context()->add_class("kebro-entry-subtitle");
    // inMovablePanel calls show_all, which would reveal an empty subtitle line. A dialog that sets
    // a subtitle must therefore show it explicitly.
    subtitle_.set_no_show_all(true);
    titles_.pack_start(title_, false, false);
    titles_.pack_start(subtitle_, false, false);
    headerRow_.pack_start(titles_, true, true);
    // The handle wraps the finished header row. It is declared after headerRow_, so it is
    // destroyed first, while the row still exists.
    handle_ = std::make_unique<widgets::PanelDragHandle>(headerRow_);
    pack_start(*handle_, false, false);
    pack_start(body_, true, true);
    actions_.set_halign(Gtk::ALIGN_END);
    pack_end(actions_, false, false);
}

EntryDialogCard::~EntryDialogCard() = default;

// The caption and its field go into a managed box of their own. That box is packed to expand, so
// several fields added to one horizontal `into` share its width.
void EntryDialogCard::addField(const std::string& caption, Gtk::Widget& field, Gtk::Box* into) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    auto* label = Gtk::manage(new Gtk::Label(caption));
    label->set_halign(Gtk::ALIGN_START);
    label->get_style_context()->add_class("kebro-entry-caption");
    box->pack_start(*label, false, false);
    box->pack_start(field, false, false);
    widgets::labelField(*label, field);
    (into ? *into : body_).pack_start(*box, true, true);
}

CheckNumberNote::CheckNumberNote(const std::string& name) {
    nameWidget(*this, name);
    get_style_context()->add_class("kebro-entry-note");
    set_halign(Gtk::ALIGN_START);
    set_xalign(0);
    set_line_wrap(true);
    // Keeps a show_all on the dialog from revealing the empty line; visibility is left to
    // show(note).
    set_no_show_all(true);
}

// Hides Gtk::Widget::show() for this type, so a call needs a note. A note that is present but
// empty still makes the line visible.
void CheckNumberNote::show(const std::optional<std::string>& note) {
    set_text(note.value_or(""));
    set_visible(note.has_value());
}

// The flag is set without being tested first, so guards must not be nested on one flag: the inner
// one would clear it while the outer write still runs.
WriteInProgress::WriteInProgress(bool& flag, Gtk::Widget& button, Alive::Watch alive)
    : flag_(flag), button_(button), alive_(std::move(alive)) {
    flag_ = true;
    button_.set_sensitive(false);
}

WriteInProgress::~WriteInProgress() {
    // The flag and button are plain references that may belong to a dialog closed during the
    // write, so they are touched only after this test. The destructor also runs when the write
    // throws, which makes the button usable again after a failure.
    if (!alive_) return;
    flag_ = false;
    button_.set_sensitive(true);
}

std::unique_ptr<Gtk::Widget> inMovablePanel(Gtk::Widget& dialog, const std::string& accessibleName) {
    dialog.show_all();
    auto panel = std::make_unique<widgets::MovablePanel>(dialog);
    panel->get_accessible()->set_name(accessibleName);
    return panel;
}

// The arguments are copied into the coroutine frame, but `host` is copied only as a pointer and
// must outlive the wait.
Task<std::optional<sql::DateTime>> showDatePicker(widgets::ModalHost* host, sql::DateTime start, int firstYear,
                                                  int lastYear, bool dark) {
    const std::int64_t first = format::localUnixSeconds(firstYear, 1, 1);
    const std::int64_t last = format::localUnixSeconds(lastYear, 1, 1);
    // std::clamp needs first <= last, so firstYear must not exceed lastYear. With 1990 and 2100, a
    // start in 1985 opens the calendar on 1 January 1990.
    const std::int64_t shown = std::clamp(sql::toUnixSeconds(start), first, last);
    auto* card = Gtk::manage(new EntryDialogCard("date-picker", dark, 320, "x-office-calendar-symbolic", "Select Date"));
    auto* calendar = Gtk::manage(new Gtk::Calendar());
    nameWidget(*calendar, "date-picker-calendar");
    const int year = std::stoi(format::formatDateTime(shown, "yyyy"));
    const int month = std::stoi(format::formatDateTime(shown, "M"));
    const int day = std::stoi(format::formatDateTime(shown, "d"));
    // Gtk::Calendar counts months from 0, so March goes in as 2. The month is set before the day
    // so that a day such as 31 is selected in its own month.
    calendar->select_month(static_cast<guint>(month - 1), static_cast<guint>(year));
    calendar->select_day(static_cast<guint>(day));
    card->body().pack_start(*calendar, false, false);
    auto* cancel = Gtk::manage(new Gtk::Button("Cancel"));
    nameWidget(*cancel, "date-picker-cancel");
    auto* ok = Gtk::manage(new Gtk::Button("OK"));
    nameWidget(*ok, "date-picker-ok");
    ok->get_style_context()->add_class("kebro-entry-primary");
    card->actions().pack_start(*cancel, false, false);
    card->actions().pack_start(*ok, false, false);
    // Clamps a second time because the calendar lets the user browse beyond the allowed years. The
    // month gets its 1 back before the conversion to local midnight.
    auto pick = [card, calendar, first, last] {
        guint y = 0, m = 0, d = 0;
        calendar->get_date(y, m, d);
        const std::int64_t seconds = std::clamp(
            format::localUnixSeconds(static_cast<int>(y), static_cast<int>(m) + 1, static_cast<int>(d)), first, last);
        // The std::any must hold the very type that showDialog is asked for below, sql::DateTime.
        widgets::ModalHost::closeDialogOf(*card, std::any(sql::fromUnixSeconds(seconds)));
    };
    ok->signal_clicked().connect([pick] { guarded(kClass, pick); });
    calendar->signal_day_selected_double_click().connect([pick] { guarded(kClass, pick); });
    // Closing without a value is what makes the awaiting caller receive none.
    cancel->signal_clicked().connect([card] { guarded(kClass, [card] { widgets::ModalHost::closeDialogOf(*card); }); });
    std::unique_ptr<Gtk::Widget> panel = inMovablePanel(*card, "Select Date");
    co_return co_await widgets::showDialog<sql::DateTime>(*host, std::move(panel), widgets::ModalOptions{true, "date-picker"});
}

Task<std::optional<sql::DateTime>> pickEntryDate(widgets::ModalHost* host, sql::DateTime start, bool dark) {
    co_return co_await showDatePicker(host, start, kEntryDateFirstYear, kEntryDateLastYear, dark);
}

// The list is taken by value so it lives in this coroutine's frame. Awaiting here, instead of
// returning the picker's task directly, keeps that copy alive until the user has answered.
Task<std::optional<std::int64_t>> pickCategoryId(CategoryList categories, widgets::ModalHost* host, bool dark) {
    co_return co_await accounts::showCategorySearchPicker(*host, categories, dark, &appScope());
}

}  // namespace kebro::journal
