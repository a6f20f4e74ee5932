#pragma once
// Small parts the sections of the periodic reports page share: its style sheet, labels from markup,
// icons, coloured dots, tappable boxes and money in the page's "$" format.
#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "reports/income_vs_expenses_model.h"
#include "widgets/dollar_format.h"
#include "widgets/painted_area.h"

namespace kebro::reports {
using widgets::PaintedArea;

// Colours that carry meaning on the page, beside kIncomeGreen and kExpenseRed.
inline constexpr Argb kSelectionIndigo = 0xFF6366F1;
inline constexpr Argb kCheckViolet = 0xFF8B5CF6;
inline constexpr Argb kNegativeAmber = 0xFFF59E0B;

// The page's money format, made once.
const widgets::DollarFormat& periodicReportsDollarFormat();
// "Mar 05, 2024", the itemized rows' date.
std::string periodicReportsDate(std::int64_t unixSeconds);

// Puts the page's style sheet on the screen (once per process).
void installPeriodicReportsStyle();

std::string escapeMarkup(const std::string& text);
// "#RRGGBB" of a colour, alpha dropped.
std::string hexOf(Argb colour);

Gtk::Label* markupLabel(const std::string& markup, Gtk::Align halign = Gtk::ALIGN_START);
Gtk::Label* styledLabel(const std::string& text, const std::string& styleClass, Gtk::Align halign = Gtk::ALIGN_START);
Gtk::Image* iconImage(const std::string& name, int pixelSize);
void addClass(Gtk::Widget& widget, const std::string& styleClass);
void setClass(Gtk::Widget& widget, const std::string& styleClass, bool on);

// A selector of accounts is as wide as its longest name counted in characters, up to this many
// (longer names end in an ellipsis on it and in its list): GTK would measure every name each time
// the page is laid out.
inline constexpr int kSelectorWidestChars = 40;
// Has `selector` sized by its texts' characters (see fillSelector) instead of measuring every row.
void sizeSelectorByCharacters(Gtk::ComboBoxText& selector);
// Replaces the selector's items (id, text) in one go, the list behind its menu built once for all
// of them rather than once per item, and sizes it for its longest text.
void fillSelector(Gtk::ComboBoxText& selector, const std::vector<std::pair<std::string, std::string>>& items);

// Gives the pointer cursor to the input window of `box` (which paints into its parent's window).
void showPointerOver(Gtk::EventBox& box);

// A filled circle of `diameter` in a colour.
class ColorDot : public PaintedArea {
public:
    ColorDot(Argb colour, int diameter);
    void setColour(Argb colour);

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    Argb colour_;
};

// Three rising bars in the accent colour: the mark of the cash-flow card.
PaintedArea* barChartGlyph(int size);

// A box that calls `onTap` when pressed and released over it, with the hand cursor over it.
class TapBox : public Gtk::EventBox {
public:
    explicit TapBox(std::function<void()> onTap = {});
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

protected:
    bool on_button_release_event(GdkEventButton* event) override;
    void on_realize() override;

private:
    std::function<void()> onTap_;
};

// A tap box that draws itself and asks for one size whatever width or height it is offered.
class DrawnTapBox : public TapBox {
public:
    using TapBox::TapBox;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }
    void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
        get_preferred_height_vfunc(minimum, natural);
    }
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
        get_preferred_width_vfunc(minimum, natural);
    }
};

// Removes every child of a box (managed ones are freed by that).
void clearBox(Gtk::Box& box);

// Sets a cairo source from 0xAARRGGBB, its alpha multiplied by `opacity`.
void setSourceArgb(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour, double opacity = 1.0);
// A rectangle with rounded corners as the current path.
void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius);

}  // namespace kebro::reports
