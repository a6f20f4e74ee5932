#pragma once
// What the register's entry dialogs share: the card with its draggable header, captioned fields,
// the date picker dialog and the category picker call.
#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/sql/value.h"
#include "register/journal_register_model.h"
#include "widgets/modal_host.h"

namespace kebro::journal {

// The icon theme has no wallet: a card stands in for it, as on the main screen.
inline constexpr const char* kWalletIconName = "auth-smartcard-symbolic";

// Puts the dialogs' style sheet on the screen (once).
void installEntryDialogStyle();

// A dialog card: a draggable header row (icon, title, optional subtitle) over a body.
class EntryDialogCard : public Gtk::Box {
public:
    EntryDialogCard(const std::string& name, bool dark, int width, const std::string& iconName,
                    const std::string& title);
    ~EntryDialogCard() override;
    Gtk::Box& body() { return body_; }
    Gtk::Box& headerRow() { return headerRow_; }
    Gtk::Label& title() { return title_; }
    Gtk::Label& subtitle() { return subtitle_; }
    Gtk::Image& headerIcon() { return icon_; }
    // A caption over `field`, added to `into` (the body when none).
    void addField(const std::string& caption, Gtk::Widget& field, Gtk::Box* into = nullptr);
    // The button row at the bottom: Cancel and the primary action.
    Gtk::Box& actions() { return actions_; }

private:
    Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    std::unique_ptr<Gtk::Widget> handle_;
    Gtk::Image icon_;
    Gtk::Box titles_{Gtk::ORIENTATION_VERTICAL, 2};
    Gtk::Label title_;
    Gtk::Label subtitle_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 12};
    Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 10};
};

// The line under a check number field that names the printed check the number belongs to; hidden
// while there is none.
class CheckNumberNote : public Gtk::Label {
public:
    explicit CheckNumberNote(const std::string& name);
    void show(const std::optional<std::string>& note);
};

// Marks a write as running for as long as it lives: the flag is set and the button insensitive;
// both are put back at its end unless the dialog is gone by then.
class WriteInProgress {
public:
    WriteInProgress(bool& flag, Gtk::Widget& button, Alive::Watch alive);
    ~WriteInProgress();
    WriteInProgress(const WriteInProgress&) = delete;
    WriteInProgress& operator=(const WriteInProgress&) = delete;

private:
    bool& flag_;
    Gtk::Widget& button_;
    Alive::Watch alive_;
};

// `dialog` (a managed widget) in a movable panel for the modal host.
std::unique_ptr<Gtk::Widget> inMovablePanel(Gtk::Widget& dialog, const std::string& accessibleName);

// A day picked in a calendar dialog, as midnight of that day in local time; none when cancelled.
// The calendar starts at `start` held within [first year's 1 January, last year's 1 January].
Task<std::optional<sql::DateTime>> showDatePicker(widgets::ModalHost* host, sql::DateTime start, int firstYear,
                                                  int lastYear, bool dark);

// The years every entry's date is picked in, by every dialog that records or edits one: a picker
// narrower than what another dialog allows would move an older entry's date when it is edited.
inline constexpr int kEntryDateFirstYear = 1990;
inline constexpr int kEntryDateLastYear = 2100;

// The date picker for an entry, opening on its date `start`.
Task<std::optional<sql::DateTime>> pickEntryDate(widgets::ModalHost* host, sql::DateTime start, bool dark);

// The category search picker over `categories`: the chosen id, -1 for "Uncategorized", or none.
Task<std::optional<std::int64_t>> pickCategoryId(CategoryList categories, widgets::ModalHost* host, bool dark);

}  // namespace kebro::journal
