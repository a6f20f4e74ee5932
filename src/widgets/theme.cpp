/*
 * Builds the light and dark style sheets from two fixed colour sets and swaps them on a GTK
 * screen. Each palette's colours go to the head of its sheet as named colours, and the shared
 * rules below refer to those names, so the two sheets differ only in these definitions and in the
 * transient message's colours. ThemeController parses both sheets once when it is made; after that
 * a switch merely exchanges ready providers, with dark_ telling which one is on the screen. Sheets
 * added by installScreenStyle lie beside these and are untouched by a switch.
 */
#include "widgets/theme.h"

#include <set>

#include "platform/log.h"

namespace kebro::widgets {

// Built on the first call and kept until the process ends, so the returned reference stays valid.
// Fields take the surface colour here, and primary text is a deeper shade than the primary fill.
const ThemePalette& lightPalette() {
    static const ThemePalette palette{
        .dark = false,
        .primary = {0x63, 0x66, 0xF1},
        .onPrimary = {0xFF, 0xFF, 0xFF},
        .background = {0xF8, 0xFA, 0xFC},
        .surface = {0xFF, 0xFF, 0xFF},
        .onSurface = {0x0F, 0x17, 0x2A},
        .divider = {0xE2, 0xE8, 0xF0},
        .fieldFill = {0xFF, 0xFF, 0xFF},
        .fieldBorder = {0xCB, 0xD5, 0xE1},
        .fieldFocus = {0x63, 0x66, 0xF1},
        .primaryText = {0x4F, 0x46, 0xE5},
        .emeraldText = {0x04, 0x78, 0x57},
    };
    return palette;
}

// Unlike in the light set, fields take the background colour, which sets them off from a card's
// surface, and the primary, focus and both text hues are one colour.
const ThemePalette& darkPalette() {
    static const ThemePalette palette{
        .dark = true,
        .primary = {0x10, 0xB9, 0x81},
        .onPrimary = {0x00, 0x00, 0x00},
        .background = {0x09, 0x09, 0x0B},
        .surface = {0x18, 0x18, 0x1B},
        .onSurface = {0xFA, 0xFA, 0xFA},
        .divider = {0x27, 0x27, 0x2A},
        .fieldFill = {0x09, 0x09, 0x0B},
        .fieldBorder = {0x27, 0x27, 0x2A},
        .fieldFocus = {0x10, 0xB9, 0x81},
        .primaryText = {0x10, 0xB9, 0x81},
        .emeraldText = {0x10, 0xB9, 0x81},
    };
    return palette;
}

std::string themeCss(const ThemePalette& p) {
    auto define = [](const char* name, Rgb c) { return std::string("@define-color ") + name + " " + toHex(c) + ";\n"; };
    std::string css;
    css += define("kebro_primary", p.primary);
    css += define("kebro_on_primary", p.onPrimary);
    css += define("kebro_background", p.background);
    css += define("kebro_surface", p.surface);
    css += define("kebro_on_surface", p.onSurface);
    css += define("kebro_divider", p.divider);
    css += define("kebro_field_fill", p.fieldFill);
    css += define("kebro_field_border", p.fieldBorder);
    css += define("kebro_field_focus", p.fieldFocus);
    css += define("kebro_emerald", kEmerald);
    css += define("kebro_emerald_button", kEmeraldButton);
    css += define("kebro_primary_text", p.primaryText);
    css += define("kebro_emerald_text", p.emeraldText);
    const std::string ms = std::to_string(kThemeAnimationMs) + "ms";
    // The raw string is broken off once to splice in the duration, which gives
    // "transition-duration: 200ms;". Both sheets carry this same rule, so the colours blend in
    // either direction of a switch.
    css += R"css(
.kebro-root, .kebro-surface, .kebro-dialog, .kebro-divider, entry {
  transition-property: background-color, color, border-color;
  transition-duration: )css" + ms + R"css(;
  transition-timing-function: ease-in-out;
}
.kebro-root { background-color: @kebro_background; color: @kebro_on_surface; }
.kebro-surface { background-color: @kebro_surface; color: @kebro_on_surface; }
.kebro-dialog {
  background-color: @kebro_surface;
  color: @kebro_on_surface;
  border-radius: 16px;
  border: 1px solid @kebro_divider;
}
.kebro-divider, separator.kebro-divider { background-color: @kebro_divider; min-width: 1px; min-height: 1px; }
.kebro-primary-text { color: @kebro_primary_text; }
entry {
  background-image: none;
  background-color: @kebro_field_fill;
  color: @kebro_on_surface;
  border: 1px solid @kebro_field_border;
  border-radius: 6px;
  box-shadow: none;
}
entry:focus { border-color: @kebro_field_focus; box-shadow: inset 0 0 0 1px @kebro_field_focus; }
button.kebro-raised {
  background-image: none;
  background-color: @kebro_emerald_button;
  color: #FFFFFF;
  border: none;
  border-radius: 6px;
  box-shadow: 0 1px 2px alpha(black, 0.3);
}
button.kebro-raised:hover { background-color: shade(@kebro_emerald_button, 0.9); }
button.kebro-raised:disabled { background-color: alpha(@kebro_emerald, 0.4); color: alpha(#FFFFFF, 0.7); }
button.kebro-outlined {
  background-image: none;
  background-color: transparent;
  color: @kebro_emerald_text;
  border: 1px solid @kebro_emerald;
  border-radius: 6px;
  box-shadow: none;
}
button.kebro-outlined:hover { background-color: alpha(@kebro_emerald, 0.08); }
.kebro-scrim { background-color: alpha(black, 0.54); }
.kebro-transient-message { border-radius: 4px; }
)css";
    // The toolkit's default message colours: an inverse surface in each scheme.
    css += p.dark ? ".kebro-transient-message { background-color: #E6E1E5; }\n"
                    ".kebro-transient-message label { color: #313033; }\n"
                  : ".kebro-transient-message { background-color: #313033; }\n"
                    ".kebro-transient-message label { color: #F4EFF4; }\n";
    return css;
}

void installScreenStyle(const std::string& css, const char* owner, int priority) {
    // The sheets stay on the screen for the life of the process, so one record per owner suffices.
    static std::set<std::string> installed;
    auto screen = Gdk::Screen::get_default();
    // The screen is checked before the owner is recorded: a call made too early leaves no record,
    // and a later one can still install the sheet. The record holds the owner alone, so different
    // CSS under a known owner is ignored.
    if (!screen || installed.contains(owner)) return;
    installed.insert(owner);
    auto provider = Gtk::CssProvider::create();
    try {
        provider->load_from_data(css);
    } catch (const Glib::Error& e) {
        logLine(owner, "Could not load the style sheet: " + std::string(e.what()));
    }
    // Reached after a parse error too, since the handler only logs. The owner is already recorded
    // by then, so a faulty sheet is not tried again.
    Gtk::StyleContext::add_provider_for_screen(screen, provider, priority);
}

namespace {

// Returns a provider even when parsing fails, so the controller has two objects to add and remove
// in any case.
Glib::RefPtr<Gtk::CssProvider> makeProvider(const ThemePalette& palette) {
    auto provider = Gtk::CssProvider::create();
    try {
        provider->load_from_data(themeCss(palette));
    } catch (const Glib::Error& e) {
        logLine("ThemeController", "Could not load the theme: " + std::string(e.what()));
    }
    return provider;
}

}  // namespace

ThemeController::ThemeController(Glib::RefPtr<Gdk::Screen> screen)
    : screen_(std::move(screen)), light_(makeProvider(lightPalette())), dark_provider_(makeProvider(darkPalette())) {
    // Light goes on first because dark_ starts out false. Without a screen installed_ stays false,
    // and then setDark only remembers the value and the destructor removes nothing.
    if (screen_) {
        Gtk::StyleContext::add_provider_for_screen(screen_, light_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        installed_ = true;
        Gtk::Settings::get_for_screen(screen_)->property_gtk_application_prefer_dark_theme() = false;
    }
}

ThemeController::~ThemeController() {
    // The watch's slot holds a bare pointer to this object, so it must be cut before the members
    // go.
    watch_.disconnect();
    if (!installed_) return;
    // While installed_ is true, the one sheet on the screen is the one dark_ names; setDark keeps
    // it so.
    Gtk::StyleContext::remove_provider_for_screen(screen_, dark_ ? dark_provider_ : light_);
}

void ThemeController::setDark(bool dark) {
    // Repeating the present value must not touch the screen. From light, setDark(true) passes this
    // test, adds dark_provider_, removes light_ and ends with dark_ true; a second setDark(true)
    // stops here.
    if (dark == dark_ || !installed_) {
        dark_ = dark;
        return;
    }
    // The new sheet goes on before the old comes off, so no frame is drawn without either.
    Gtk::StyleContext::add_provider_for_screen(screen_, dark ? dark_provider_ : light_,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    Gtk::StyleContext::remove_provider_for_screen(screen_, dark ? light_ : dark_provider_);
    Gtk::Settings::get_for_screen(screen_)->property_gtk_application_prefer_dark_theme() = dark;
    dark_ = dark;
}

void ThemeController::follow(ProviderScope& scope, const StateProvider<bool>& darkMode) {
    // Dropping the earlier watch first means that a second call replaces the state value followed,
    // so two of them never drive the theme in turn.
    watch_.disconnect();
    setDark(scope.read(darkMode));
    watch_ = scope.watch(darkMode, sigc::slot<void(const bool&)>([this](const bool& dark) { setDark(dark); }));
}

}  // namespace kebro::widgets
