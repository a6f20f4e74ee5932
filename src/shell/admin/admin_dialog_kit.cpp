/*
 * Assembles two building blocks out of plain GTK widgets, a labelled entry that masks its text and
 * a captioned path in a frame, and leaves it to the dialog to pack them into its body.
 */
#include "shell/admin/admin_dialog_kit.h"


namespace kebro::admin {
using namespace kebro::widgets;

// Label and entry are members rather than managed children, so a reference from entry() is valid
// exactly as long as the field itself.
PasswordField::PasswordField(const std::string& label, const std::string& name, const std::string& placeholder)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), label_(label) {
    label_.set_halign(Gtk::ALIGN_START);
    entry_.set_visibility(false);
    entry_.set_invisible_char(U'•');
    entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
    entry_.set_icon_from_icon_name("changes-prevent-symbolic", Gtk::ENTRY_ICON_PRIMARY);
    if (!placeholder.empty()) entry_.set_placeholder_text(placeholder);
    nameWidget(entry_, name, label);
    pack_start(label_, false, false);
    pack_start(entry_, false, false);
}

Gtk::Widget* makePathBox(const std::string& caption, const std::string& path, const std::string& name) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_markup("<span size=\"small\" weight=\"bold\">" + escapeMarkup(caption) + "</span>");
    title->set_halign(Gtk::ALIGN_START);
    title->get_style_context()->add_class("kebro-admin-caption");
    box->pack_start(*title, false, false);
    auto* frame = Gtk::manage(new Gtk::Box());
    frame->get_style_context()->add_class("kebro-admin-path");
    auto* value = Gtk::manage(new Gtk::Label());
    // Pango parses this string, so a folder such as "A&B" has to be escaped or the markup would be
    // rejected and no path shown.
    value->set_markup("<span font_family=\"monospace\">" + escapeMarkup(path) + "</span>");
    value->set_selectable(true);
    value->set_line_wrap(true);
    // A long path may hold no space to break at, so lines may break between any two characters.
    value->set_line_wrap_mode(Pango::WRAP_CHAR);
    value->set_xalign(0.0f);
    value->set_max_width_chars(52);
    nameWidget(*value, name);
    frame->pack_start(*value, true, true);
    box->pack_start(*frame, false, false);
    return box;
}

}  // namespace kebro::admin
