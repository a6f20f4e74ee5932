/*
 * Builds the card that asks for a typed confirmation before a ledger purge, and decides whether
 * the typed text counts. Nothing is deleted here: a button click closes the dialog with a bool,
 * which confirmLedgerPurge awaits, going on to the purge only when it is true. Until then the
 * entry's text drives the purge button, through isPurgeConfirmation.
 */
#include "shell/admin/ledger_purge_dialog.h"

#include <glib.h>

#include <any>

#include "platform/text.h"
#include "platform/log.h"
#include "shell/admin/admin_dialog_kit.h"

namespace kebro::admin {

namespace {

constexpr const char* kClass = "LedgerPurge";
constexpr kebro::widgets::Rgb kAmber{0xF5, 0x9E, 0x0B};

std::string trimmed(const std::string& s) { return text::trimWhitespace(s); }

// The value is packed as a bool because confirmLedgerPurge asks showDialog for that type; the two
// must change together.
void answer(Gtk::Widget& w, bool value) {
    guarded(kClass, [&] { kebro::widgets::ModalHost::closeDialogOf(w, std::any(value)); });
}

class PurgeConfirmCard : public AdminDialogCard {
public:
    explicit PurgeConfirmCard(bool dark)
        : AdminDialogCard("purge-confirm-dialog", dark, 440, "edit-clear-all-symbolic",
                          "Purge Ledger Transactions Only", std::nullopt, kAmber) {
        // Managed widgets belong to the container they are packed into, so the raw pointers here
        // need no delete.
        auto* notice = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        notice->get_style_context()->add_class("kebro-admin-notice");
        notice->get_style_context()->add_class("amber");
        auto* shield = Gtk::manage(new Gtk::Image());
        shield->set_from_icon_name("security-high-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
        shield->set_valign(Gtk::ALIGN_START);
        notice->pack_start(*shield, false, false);
        auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
        auto* heading = Gtk::manage(new Gtk::Label());
        // This string is parsed as Pango markup, so a literal ampersand has to be written as an
        // entity.
        heading->set_markup("<span weight=\"bold\" foreground=\"#F59E0B\">CATEGORIES &amp; ACCOUNTS PRESERVED</span>");
        heading->set_halign(Gtk::ALIGN_START);
        texts->pack_start(*heading, false, false);
        auto* text = Gtk::manage(new Gtk::Label(
            "This will delete ALL transactions from the ledger register and reset ledger balances to $0.00.\n\n"
            "• All your Categories, taxonomy, hierarchies, and colors will be 100% PRESERVED.\n"
            "• All your Bank Accounts, routing numbers, and credentials will be PRESERVED."));
        text->set_line_wrap(true);
        text->set_xalign(0.0f);
        text->set_max_width_chars(50);
        texts->pack_start(*text, false, false);
        notice->pack_start(*texts, true, true);
        body().pack_start(*notice, false, false);

        // The word asked for here and in the placeholder must stay the one isPurgeConfirmation
        // compares with, or the button could not be enabled by following the caption.
        Gtk::Label& caption = addText("Type \"PURGE\" to confirm deleting all ledger records:");
        field_.set_placeholder_text("PURGE");
        auto attributes = Pango::AttrList();
        auto bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
        attributes.insert(bold);
        field_.set_attributes(attributes);
        nameWidget(field_, "purge-confirm-text");
        labelField(caption, field_);
        body().pack_start(field_, false, false);

        Gtk::Button& cancel = addButton("Cancel", "purge-cancel");
        cancel.signal_clicked().connect([&cancel] { answer(cancel, false); });
        Gtk::Button& purge = addButton("PURGE TRANSACTIONS", "purge-confirm", "amber", "edit-clear-all-symbolic");
        // The changed signal fires only on an edit, so the button has to start disabled to match
        // the empty entry.
        purge.set_sensitive(false);
        purge.signal_clicked().connect([&purge] { answer(purge, true); });
        // Judged again on every edit: typing one letter too many disables the button again.
        field_.signal_changed().connect(
            [this, &purge] { purge.set_sensitive(isPurgeConfirmation(field_.get_text())); });
        show_all();
    }

private:
    Gtk::Entry field_;
};

}  // namespace

// Case and surrounding blanks do not matter, but the whole text must match: " purge " is trimmed,
// raised to "PURGE" and accepted, while "purge all" and an empty entry are refused.
bool isPurgeConfirmation(const std::string& typed) {
    const std::string t = trimmed(typed);
    // The length is in bytes, as GLib expects, and the returned string is ours to free once
    // compared.
    gchar* upper = g_utf8_strup(t.c_str(), static_cast<gssize>(t.size()));
    const bool confirmed = upper && std::string(upper) == "PURGE";
    g_free(upper);
    return confirmed;
}

kebro::widgets::ModalOptions purgeDialogOptions() {
    kebro::widgets::ModalOptions o;
    o.name = "purge-confirmation";
    return o;
}

std::unique_ptr<Gtk::Widget> buildPurgeConfirmDialog(bool dark) { return std::make_unique<PurgeConfirmCard>(dark); }

}  // namespace kebro::admin
