/*
 * Styles the category dialogs and supplies the small pieces they share. One sheet holds the common
 * rules with their light and dark variants, and the helpers put the matching classes on widgets,
 * so the class names here and in the sheet must stay in step. Failed writes have their own path:
 * styleCategoryError prepares a hidden line, and writeOrTell clears it, runs the write and fills
 * it through showCategoryError if that throws.
 */
#include "accounts/category_dialog_style.h"

#include "accounts/category_edit_model.h"
#include "accounts/category_tree.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/message_text.h"
#include "platform/text.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"

namespace kebro::accounts {

namespace {

std::string sheet() {
    // Buttons set background-image to none because a theme's own image would otherwise be painted
    // over the background-color. The ringed swatch rules name the card's theme as well, which
    // makes them more specific than the plain selected swatch rule, so a swatch with both classes
    // gets the single black or white ring.
    std::string css = R"css(
.kebro-cat-card { padding: 20px; }
.kebro-cat-card.light { background-color: #FFFFFF; color: #1E293B; }
.kebro-cat-card.dark { background-color: #0B0F19; color: #E2E8F0; }
.kebro-cat-caption { font-size: 11px; font-weight: bold; letter-spacing: 1px; color: #64748B; }
.kebro-cat-card.dark .kebro-cat-caption { color: #94A3B8; }
.kebro-cat-title { font-weight: bold; font-size: 16px; }
.kebro-cat-muted { color: #64748B; }
.kebro-cat-card.dark .kebro-cat-muted { color: #94A3B8; }
button.kebro-cat-chip { background-image: none; background-color: transparent; border-radius: 8px;
                        border: 1px solid alpha(#64748B, 0.4); padding: 6px; box-shadow: none; }
button.kebro-cat-chip label { color: #64748B; }
.kebro-cat-card.dark button.kebro-cat-chip label { color: #94A3B8; }
button.kebro-cat-chip.selected { background-color: alpha(#10B981, 0.15); border-color: #10B981; }
button.kebro-cat-chip.selected label { color: #10B981; font-weight: bold; }
button.kebro-cat-swatch { min-width: 28px; min-height: 28px; padding: 0; border-radius: 14px; border: none;
                          background-image: none; box-shadow: none; }
button.kebro-cat-swatch.selected { box-shadow: inset 0 0 0 2px #FFFFFF, 0 0 0 1px alpha(#000000, 0.25); }
button.kebro-cat-swatch image { color: #FFFFFF; }
button.kebro-cat-swatch-ringed { min-width: 32px; min-height: 32px; border-radius: 16px; }
.kebro-cat-card.light button.kebro-cat-swatch-ringed.selected { box-shadow: inset 0 0 0 2px #000000; }
.kebro-cat-card.dark button.kebro-cat-swatch-ringed.selected { box-shadow: inset 0 0 0 2px #FFFFFF; }
button.kebro-cat-create { background-image: none; background-color: #10B981; color: #FFFFFF; border: none;
                          border-radius: 8px; padding: 8px 14px; }
button.kebro-cat-create:disabled { background-color: alpha(#10B981, 0.4); }
.kebro-cat-create-line { background-color: alpha(#10B981, 0.12); border-radius: 8px; padding: 8px; }
.kebro-cat-create-line label { color: #10B981; font-weight: bold; }
button.kebro-cat-danger { background-image: none; background-color: #EF4444; color: #FFFFFF; border: none;
                          border-radius: 8px; padding: 8px 14px; }
button.kebro-cat-quick-add label { color: #10B981; }
.kebro-cat-error { color: #DC2626; }
.kebro-cat-card.dark .kebro-cat-error { color: #F87171; }
.kebro-cat-grab { background-color: alpha(#64748B, 0.5); border-radius: 3px; min-height: 5px; min-width: 40px; }
treeview.kebro-cat-list { background-color: transparent; }
.kebro-cat-card.dark treeview.kebro-cat-list { color: #E2E8F0; }
.kebro-cat-card.light treeview.kebro-cat-list { color: #1E293B; }
treeview.kebro-cat-list:selected { background-color: alpha(#10B981, 0.2); }
)css";
    // Each palette colour gets its own rule, named through swatchClass so that it matches the
    // class a dialog puts on the button: "#6366f1" gives "button.kebro-cat-swatch-6366f1 {
    // background-color: #6366f1; }".
    for (const char* colour : kCategoryPalette)
        css += "button." + swatchClass(colour) + " { background-color: " + colour + "; }\n";
    return css;
}

}  // namespace

void installCategoryDialogStyle() { widgets::installScreenStyle(sheet(), "CategoryDialogs"); }

void applyCategoryTheme(Gtk::Widget& widget, bool dark) {
    auto style = widget.get_style_context();
    style->add_class("kebro-cat-card");
    // The opposite class goes first, so a later call with the other flag switches the card instead
    // of leaving both variants in force.
    style->remove_class(dark ? "light" : "dark");
    style->add_class(dark ? "dark" : "light");
}

// The label is managed: the caller has to put it in a container, which then owns it.
Gtk::Label* categorySectionCaption(const std::string& text) {
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->set_halign(Gtk::ALIGN_START);
    label->get_style_context()->add_class("kebro-cat-caption");
    return label;
}

void styleCategoryError(Gtk::Label& label, const std::string& name) {
    widgets::nameWidget(label, name);
    label.set_xalign(0.0f);
    label.set_line_wrap(true);
    label.set_max_width_chars(44);
    label.get_style_context()->add_class("kebro-cat-error");
    // Keeps a show_all on the dialog from revealing the empty line; showCategoryError can still
    // show it, as set_visible acts on the label directly.
    label.set_no_show_all(true);
    label.hide();
}

void showCategoryError(Gtk::Label& label, const std::optional<std::string>& text) {
    label.set_text(text.value_or(""));
    label.set_visible(text.has_value());
}

// The old message is cleared before the write, so a retry doesn't run under the previous failure.
// Only exceptions derived from std::exception become a false answer; others pass to the caller.
// True means that `write` returned, not that it stored something.
bool writeOrTell(Gtk::Label& error, const char* className, const std::function<void()>& write) {
    showCategoryError(error, std::nullopt);
    try {
        write();
        return true;
    } catch (const std::exception& e) {
        logLine(className, "Saving the category failed: " + describeError(e));
        showCategoryError(error, categoryNotSavedText(messageOf(e)));
        return false;
    }
}

std::string colourDotMarkup(widgets::Rgb colour) {
    return "<span foreground=\"" + widgets::toHex(colour) + "\">●</span>";
}

std::string swatchClass(const std::string& colour) {
    std::string digits;
    // A '#' would start an id selector in CSS, so it is dropped; lower case makes "#6366F1" and
    // "#6366f1" share one class.
    for (char c : text::lowerCase(colour))
        if (c != '#') digits += c;
    return "kebro-cat-swatch-" + digits;
}

}  // namespace kebro::accounts
