#pragma once
// The light and dark themes: their colours, the CSS built from them, and the controller that puts
// one of the two style sheets on the screen. Because every screen and dialog lives on that screen,
// switching the sheet restyles all of them at once; the desktop's own dark preference is never
// followed.
//
// Style classes the sheets define, for screens to use:
//   kebro-root          page background and text
//   kebro-surface       a surface (card, sidebar) and the text on it
//   kebro-dialog        a dialog card: surface, rounded corners
//   kebro-divider       a thin line in the divider colour
//   kebro-primary-text  text in the primary hue
//   kebro-raised        a raised button in emerald tones
//   kebro-outlined      an outlined button in emerald tones
//   kebro-scrim         the dimming layer behind a dialog
//   kebro-transient-message  a transient message in the default colours
// and the named colours @kebro_primary, @kebro_on_primary, @kebro_background, @kebro_surface,
// @kebro_on_surface, @kebro_divider, @kebro_field_fill, @kebro_field_border, @kebro_field_focus.
#include <gtkmm.h>

#include <string>

#include "platform/providers.h"
#include "widgets/colour.h"

namespace kebro::widgets {

struct ThemePalette {
    bool dark = false;
    Rgb primary;
    Rgb onPrimary;
    Rgb background;
    Rgb surface;
    Rgb onSurface;
    Rgb divider;
    Rgb fieldFill;
    Rgb fieldBorder;
    Rgb fieldFocus;
    Rgb primaryText;  // the primary hue as text on the surface and the background
    Rgb emeraldText;  // the emerald hue as text (outlined buttons) on the surface
};

// Emerald, the tone of raised and outlined buttons in both themes.
inline constexpr Rgb kEmerald{0x10, 0xB9, 0x81};
// A deeper emerald behind the white text of raised buttons, where the bright one reads too faintly.
inline constexpr Rgb kEmeraldButton{0x04, 0x78, 0x57};
// How long a theme change takes to blend.
inline constexpr int kThemeAnimationMs = 200;

const ThemePalette& lightPalette();
const ThemePalette& darkPalette();
inline const ThemePalette& paletteFor(bool dark) { return dark ? darkPalette() : lightPalette(); }

// The style sheet of one theme.
std::string themeCss(const ThemePalette& palette);

// Puts a screen's or dialog's own style sheet on the default screen, once per process for each
// `owner` (later calls with the same owner do nothing). A sheet that does not parse is logged under
// `owner`; the rules that did parse still apply. Does nothing while there is no default screen.
void installScreenStyle(const std::string& css, const char* owner,
                        int priority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

// Puts the light or dark sheet on a screen (the default screen unless one is given) and keeps GTK's
// own widgets in the matching variant. Removes its sheet when it ends.
class ThemeController {
public:
    explicit ThemeController(Glib::RefPtr<Gdk::Screen> screen = Gdk::Screen::get_default());
    ~ThemeController();
    ThemeController(const ThemeController&) = delete;
    ThemeController& operator=(const ThemeController&) = delete;

    void setDark(bool dark);
    bool isDark() const { return dark_; }
    // Follows a dark-mode state value from now on (its present value first).
    void follow(ProviderScope& scope, const StateProvider<bool>& darkMode);

private:
    Glib::RefPtr<Gdk::Screen> screen_;
    Glib::RefPtr<Gtk::CssProvider> light_;
    Glib::RefPtr<Gtk::CssProvider> dark_provider_;
    bool dark_ = false;
    bool installed_ = false;
    sigc::connection watch_;
};

}  // namespace kebro::widgets
