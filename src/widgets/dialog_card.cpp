/*
 * Builds the card a dialog is laid out on: an optional title row, a body that takes spare height
 * and a row of buttons. The constructor installs the style sheet and packs these parts; addText
 * and addButton then append to the body and the button row in call order. Light and dark looks are
 * chosen by a style class on the card, while title and icon colours are set on the single widgets.
 */
#include "widgets/dialog_card.h"

#include "widgets/theme.h"
#include "widgets/widget_names.h"

namespace kebro::widgets {

namespace {

// The sheet holds the rules for both light and dark cards, so its text does not depend on the card
// being built.
std::string cardCss() {
    std::string css = R"css(
.kebro-admin-card { border-radius: 16px; padding: 24px; }
.kebro-admin-path { border: 1px solid alpha(#94A3B8, 0.5); border-radius: 8px; padding: 10px; }
.kebro-admin-notice { border-radius: 10px; padding: 12px; }
.kebro-admin-notice.red { background-color: rgba(239, 68, 68, 0.12); border: 1px solid rgba(239, 68, 68, 0.4); }
.kebro-admin-notice.amber { background-color: rgba(245, 158, 11, 0.12); border: 1px solid rgba(245, 158, 11, 0.4); }
button.kebro-admin-button { background-image: none; border-radius: 8px; padding: 6px 14px; }
button.kebro-admin-button.amber { background-color: #F59E0B; color: #111827; border: none; }
button.kebro-admin-button:disabled { background-color: alpha(#94A3B8, 0.35); color: alpha(#FFFFFF, 0.6); }
button.kebro-admin-button image { color: inherit; }
.kebro-admin-card.dark button.kebro-admin-button:not(.primary):not(.danger):not(.amber) { color: #CBD5E1; }
)css";
    // These two colours come from shared constants, so their rules are joined on here instead of
    // standing in the fixed text above.
    css += "button.kebro-admin-button.primary { background-color: " + toHex(kCardPrimaryButton) +
           "; color: #FFFFFF; border: none; }\n";
    css += "button.kebro-admin-button.danger { background-color: " + toHex(kCardDangerButton) +
           "; color: #FFFFFF; border: none; }\n";
    for (const bool dark : {false, true}) {
        const DialogCardPalette& p = dialogCardPalette(dark);
        const std::string card = dark ? ".kebro-admin-card.dark" : ".kebro-admin-card.light";
        css += card + " { background-color: " + toHex(p.card) + "; color: " + toHex(p.text) + "; }\n";
        css += card + " .kebro-admin-caption { color: " + toHex(p.caption) + "; }\n";
    }
    return css;
}

// The leading space separates the attribute from the one before it in the span tag. Without a
// colour nothing is added and the label keeps the card's text colour.
std::string colourAttribute(const std::optional<Rgb>& colour) {
    return colour ? " foreground=\"" + toHex(*colour) + "\"" : std::string();
}

}  // namespace

const DialogCardPalette& dialogCardPalette(bool dark) {
    // Both palettes are static, so the returned reference stays valid after the call.
    static const DialogCardPalette light{{0xFF, 0xFF, 0xFF}, {0x1E, 0x29, 0x3B}, {0x47, 0x55, 0x69}};
    static const DialogCardPalette darkPalette{{0x0B, 0x0F, 0x19}, {0xE2, 0xE8, 0xF0}, {0x94, 0xA3, 0xB8}};
    return dark ? darkPalette : light;
}

// Characters such as "<" and "&" in a caller's text would otherwise be read as Pango markup.
std::string escapeMarkup(const std::string& text) { return Glib::Markup::escape_text(text); }

DialogCard::DialogCard(const std::string& name, bool dark, int width, const std::string& iconName,
                                 const std::string& title, std::optional<Rgb> titleColour,
                                 std::optional<Rgb> iconColour)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16),
      title_(Gtk::ORIENTATION_HORIZONTAL, 10),
      body_(Gtk::ORIENTATION_VERTICAL, 12),
      buttons_(Gtk::ORIENTATION_HORIZONTAL) {
    installScreenStyle(cardCss(), "DialogCard");
    auto style = get_style_context();
    style->add_class("kebro-dialog");
    style->add_class("kebro-admin-card");
    style->add_class(dark ? "dark" : "light");
    nameWidget(*this, name);
    // The width is a minimum, not a limit; -1 leaves the height to the content.
    if (width > 0) set_size_request(width, -1);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);

    // With neither title nor icon the row is not packed, so no empty row and spacing appear above
    // the body.
    if (!title.empty() || !iconName.empty()) {
        if (!iconName.empty()) {
            auto* icon = Gtk::manage(new Gtk::Image());
            icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
            if (iconColour) {
                // A provider added to one widget's style context styles that widget alone, so
                // cards with different icon colours do not affect each other.
                auto css = Gtk::CssProvider::create();
                css->load_from_data("image { color: " + toHex(*iconColour) + "; }");
                icon->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            }
            title_.pack_start(*icon, false, false);
        }
        if (!title.empty()) {
            auto* label = Gtk::manage(new Gtk::Label());
            label->set_markup("<span size=\"large\" weight=\"bold\"" + colourAttribute(titleColour) + ">" +
                              escapeMarkup(title) + "</span>");
            label->set_halign(Gtk::ALIGN_START);
            label->set_line_wrap(true);
            // A card named "backup" gets a title label named "backup-title".
            nameWidget(*label, name + "-title");
            title_.pack_start(*label, true, true);
        }
        pack_start(title_, false, false);
    }
    // The body alone expands, which keeps the buttons at the bottom edge when the card is taller
    // than its content.
    pack_start(body_, true, true);
    buttons_.set_layout(Gtk::BUTTONBOX_END);
    buttons_.set_spacing(8);
    pack_start(buttons_, false, false);
}

// The label is managed by the body it is packed into, so the caller must not delete it and may use
// the reference only while the label exists.
Gtk::Label& DialogCard::addText(const std::string& text, const std::string& name, bool bold) {
    auto* label = Gtk::manage(new Gtk::Label());
    // Only bold text passes through markup and needs escaping; set_text shows its characters
    // literally.
    if (bold)
        label->set_markup("<b>" + escapeMarkup(text) + "</b>");
    else
        label->set_text(text);
    label->set_halign(Gtk::ALIGN_START);
    label->set_xalign(0.0f);
    label->set_line_wrap(true);
    // Limits the natural width to about 52 characters, so a long text wraps instead of widening
    // the card.
    label->set_max_width_chars(52);
    if (!name.empty()) nameWidget(*label, name);
    body_.pack_start(*label, false, false);
    return *label;
}

Gtk::Button& DialogCard::addButton(const std::string& label, const std::string& name, const std::string& style,
                                        const std::string& iconName) {
    auto* button = Gtk::manage(new Gtk::Button(label));
    if (!iconName.empty()) {
        auto* icon = Gtk::manage(new Gtk::Image());
        icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
        button->set_image(*icon);
        // GTK may otherwise hide the image of a button that also has a label, depending on the
        // desktop's settings.
        button->set_always_show_image(true);
    }
    auto css = button->get_style_context();
    css->add_class("kebro-admin-button");
    // "text" gives a flat button without a class of its own, so on a dark card it takes the rule
    // for buttons that are not primary, danger or amber. Another style is added as a class and
    // must match one in cardCss to have an effect from there.
    if (style == "text")
        button->set_relief(Gtk::RELIEF_NONE);
    else
        css->add_class(style);
    nameWidget(*button, name);
    buttons_.pack_start(*button, false, false);
    return *button;
}

}  // namespace kebro::widgets
