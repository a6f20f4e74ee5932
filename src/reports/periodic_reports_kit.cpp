/*
 * Supplies the style sheet, widget builders and drawing helpers that the sections of the reports
 * page share. The builders return managed widgets, which the container they are added to then
 * owns. Looks are set by adding class names that the style sheet defines, so a name changed in one
 * place must be changed in the other. Tappable boxes have no visible window, and their pointer
 * cursor is set on an input window once they are realized.
 */
#include "reports/periodic_reports_kit.h"

#include <algorithm>
#include <cstdio>

#include "platform/format.h"
#include "platform/log.h"
#include "widgets/theme.h"

namespace kebro::reports {

const widgets::DollarFormat& periodicReportsDollarFormat() {
    // A function-local static is made on the first call and lives until the process ends, so the
    // returned reference may be kept.
    static const widgets::DollarFormat format = widgets::createDollarFormat();
    return format;
}

std::string periodicReportsDate(std::int64_t unixSeconds) { return format::formatDateTime(unixSeconds, "MMM dd, yyyy"); }

namespace {

// The dark rules apply to descendants of a widget with the class kebro-prp-dark, so that class
// belongs on an ancestor. A row's shaded and selected rules have equal weight, so the later one
// wins when a row has both: keep selected after shaded.
constexpr const char* kPeriodicCss = R"css(
.kebro-prp-card {
  background-color: #FFFFFF;
  color: #0F172A;
  border: 1px solid #E2E8F0;
  border-radius: 14px;
  padding: 18px;
}
.kebro-prp-dark .kebro-prp-card { background-color: #18181B; color: #FAFAFA; border-color: #27272A; }
.kebro-prp-muted { color: #64748B; }
.kebro-prp-dark .kebro-prp-muted { color: #A1A1AA; }
.kebro-prp-badge {
  background-color: rgba(99, 102, 241, 0.12);
  color: #6366F1;
  border-radius: 999px;
  padding: 2px 10px;
  font-size: small;
  font-weight: bold;
}
.kebro-prp-badge-green { background-color: rgba(16, 185, 129, 0.15); color: #10B981; }
.kebro-prp-divider { background-color: #E2E8F0; min-height: 1px; }
.kebro-prp-dark .kebro-prp-divider { background-color: #27272A; }
button.kebro-prp-primary {
  background-image: none;
  background-color: #6366F1;
  color: #FFFFFF;
  border: none;
  border-radius: 10px;
  padding: 6px 14px;
  box-shadow: none;
}
button.kebro-prp-primary label, button.kebro-prp-primary image { color: #FFFFFF; }
button.kebro-prp-outlined {
  background-image: none;
  background-color: transparent;
  border: 1px solid #CBD5E1;
  border-radius: 10px;
  padding: 6px 14px;
  box-shadow: none;
}
.kebro-prp-dark button.kebro-prp-outlined { border-color: #3F3F46; color: #FAFAFA; }
.kebro-prp-row { padding: 10px 12px; }
.kebro-prp-row.shaded { background-color: rgba(100, 116, 139, 0.06); }
.kebro-prp-row.selected { background-color: rgba(99, 102, 241, 0.14); }
.kebro-prp-dark .kebro-prp-row.shaded { background-color: rgba(255, 255, 255, 0.03); }
.kebro-prp-dark .kebro-prp-row.selected { background-color: rgba(99, 102, 241, 0.28); }
.kebro-prp-head-row { padding: 8px 12px; }
.kebro-prp-notice {
  background-color: rgba(100, 116, 139, 0.08);
  border-radius: 10px;
  padding: 14px;
}
button.kebro-chip {
  background-image: none;
  background-color: rgba(100, 116, 139, 0.08);
  border: 1px solid transparent;
  border-radius: 999px;
  padding: 4px 12px;
  color: #64748B;
  font-weight: 500;
  box-shadow: none;
}
button.kebro-chip.selected { font-weight: bold; }
button.kebro-chip-all.selected { background-color: rgba(99, 102, 241, 0.15); border-color: #6366F1; color: #6366F1; }
button.kebro-chip-in.selected { background-color: rgba(16, 185, 129, 0.15); border-color: #10B981; color: #10B981; }
button.kebro-chip-out.selected { background-color: rgba(239, 68, 68, 0.15); border-color: #EF4444; color: #EF4444; }
.kebro-prp-dark button.kebro-chip-all.selected { background-color: rgba(99, 102, 241, 0.25); }
.kebro-prp-dark button.kebro-chip-in.selected { background-color: rgba(16, 185, 129, 0.25); }
.kebro-prp-dark button.kebro-chip-out.selected { background-color: rgba(239, 68, 68, 0.25); }
.kebro-prp-dark button.kebro-chip { color: #A1A1AA; background-color: rgba(255, 255, 255, 0.05); }
.kebro-prp-accent { color: #6366F1; }
.kebro-prp-green { color: #10B981; }
.kebro-prp-red { color: #EF4444; }
.kebro-prp-amber { color: #F59E0B; }
.kebro-prp-violet { color: #8B5CF6; }
)css";

}  // namespace

void installPeriodicReportsStyle() { widgets::installScreenStyle(kPeriodicCss, "PeriodicReportsScreen"); }

// Needed for any text placed inside markup: a name such as R&D would otherwise make the whole
// markup invalid.
std::string escapeMarkup(const std::string& text) { return Glib::Markup::escape_text(text); }

std::string hexOf(Argb colour) {
    // Eight bytes hold the hash sign, six digits and the closing null. The mask drops the alpha,
    // so 0xFF10B981 gives "#10B981"; with the alpha left in, eight digits would be cut short.
    char out[8];
    std::snprintf(out, sizeof out, "#%06X", static_cast<unsigned>(colour & 0xFFFFFF));
    return out;
}

// The markup must be well formed, with foreign text passed through escapeMarkup first. halign
// places the label in the space it gets, while xalign places the text inside the label, which
// matters once the label is wider than its text.
Gtk::Label* markupLabel(const std::string& markup, Gtk::Align halign) {
    auto* label = Gtk::manage(new Gtk::Label());
    label->set_markup(markup);
    label->set_halign(halign);
    label->set_xalign(halign == Gtk::ALIGN_END ? 1.0f : (halign == Gtk::ALIGN_CENTER ? 0.5f : 0.0f));
    return label;
}

// Takes plain text, so nothing needs escaping here; an empty style class adds none.
Gtk::Label* styledLabel(const std::string& text, const std::string& styleClass, Gtk::Align halign) {
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->set_halign(halign);
    label->set_xalign(halign == Gtk::ALIGN_END ? 1.0f : (halign == Gtk::ALIGN_CENTER ? 0.5f : 0.0f));
    if (!styleClass.empty()) label->get_style_context()->add_class(styleClass);
    return label;
}

Gtk::Image* iconImage(const std::string& name, int pixelSize) {
    auto* image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
    // The pixel size overrides the named icon size given above it.
    image->set_pixel_size(pixelSize);
    return image;
}

void addClass(Gtk::Widget& widget, const std::string& styleClass) { widget.get_style_context()->add_class(styleClass); }

void setClass(Gtk::Widget& widget, const std::string& styleClass, bool on) {
    if (on) {
        widget.get_style_context()->add_class(styleClass);
    } else {
        widget.get_style_context()->remove_class(styleClass);
    }
}

ColorDot::ColorDot(Argb colour, int diameter) : colour_(colour) {
    set_size_request(diameter, diameter);
    // Centring keeps a taller or wider parent from stretching the dot's area beyond its diameter.
    set_valign(Gtk::ALIGN_CENTER);
    set_halign(Gtk::ALIGN_CENTER);
}

void ColorDot::setColour(Argb colour) {
    // An unchanged colour asks for no redraw, so callers may set it on every update.
    if (colour == colour_) return;
    colour_ = colour;
    queue_draw();
}

bool ColorDot::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    setSourceArgb(cr, colour_);
    // The radius follows the shorter side, so the dot stays round and inside its area even when
    // that is not square.
    cr->arc(w / 2, h / 2, std::min(w, h) / 2, 0, 2 * G_PI);
    cr->fill();
    return true;
}

// The draw handler captures the area itself, which is sound because the handler goes when the area
// does. At size 20 the bars are 4 wide, start at x 2, 8 and 14, and rise 7.65, 12.75 and 17 from a
// base line at y 19.
PaintedArea* barChartGlyph(int size) {
    auto* area = Gtk::manage(new PaintedArea());
    area->set_size_request(size, size);
    area->signal_draw().connect([area](const Cairo::RefPtr<Cairo::Context>& cr) {
        const double s = std::min(area->get_allocated_width(), area->get_allocated_height());
        cr->set_source_rgb(0x63 / 255.0, 0x66 / 255.0, 0xF1 / 255.0);
        const double bar = s / 5.0;
        const double heights[] = {0.45, 0.75, 1.0};
        for (int i = 0; i < 3; ++i) {
            const double h = s * 0.85 * heights[i];
            cr->rectangle(s * 0.1 + i * bar * 1.5, s * 0.95 - h, bar, h);
        }
        cr->fill();
        return true;
    });
    return area;
}

void sizeSelectorByCharacters(Gtk::ComboBoxText& selector) {
    // The casts expect a selector without an entry, whose child is a cell view.
    gtk_cell_view_set_fit_model(GTK_CELL_VIEW(gtk_bin_get_child(GTK_BIN(selector.gobj()))), FALSE);
    if (auto* cell = dynamic_cast<Gtk::CellRendererText*>(selector.get_first_cell())) {
        cell->property_ellipsize() = Pango::ELLIPSIZE_END;
    }
}

void fillSelector(Gtk::ComboBoxText& selector, const std::vector<std::pair<std::string, std::string>>& items) {
    long widest = 0;
    // Counts characters and not bytes, so accented letters do not widen the selector. A longest
    // text of 55 characters is capped to 40, and one of 12 gives 12.
    for (const auto& item : items) widest = std::max(widest, g_utf8_strlen(item.second.c_str(), -1));
    if (auto* cell = dynamic_cast<Gtk::CellRendererText*>(selector.get_first_cell())) {
        const int chars = static_cast<int>(std::min<long>(widest, kSelectorWidestChars));
        cell->property_width_chars() = chars;
        cell->property_max_width_chars() = chars;
    }
    GtkListStore* store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
    for (const auto& [id, text] : items) {
        // The pairs come as id and text, but a GtkComboBoxText keeps the text in column 0 and the
        // id in column 1.
        gtk_list_store_insert_with_values(store, nullptr, -1, 0, text.c_str(), 1, id.c_str(), -1);
    }
    // The active item belonged to the old model, so the caller has to choose one again, as
    // PeriodicReportHeader::update does.
    gtk_combo_box_set_model(GTK_COMBO_BOX(selector.gobj()), GTK_TREE_MODEL(store));
    // The combo box holds its own reference, so dropping this one leaves it the sole owner of the
    // list.
    g_object_unref(store);
}

void showPointerOver(Gtk::EventBox& box) {
    // The box's own window is an input window below its parent's, which it names as its owner.
    GdkWindow* parent = gtk_widget_get_window(GTK_WIDGET(box.gobj()));
    // Before the box is realized there is no window, and the call does nothing.
    if (parent == nullptr) return;
    auto cursor = Gdk::Cursor::create(box.get_display(), "pointer");
    GList* inputs = gdk_window_get_children_with_user_data(parent, box.gobj());
    for (GList* it = inputs; it != nullptr; it = it->next) gdk_window_set_cursor(GDK_WINDOW(it->data), cursor->gobj());
    // Frees the list alone; the windows in it still belong to GTK.
    g_list_free(inputs);
}

TapBox::TapBox(std::function<void()> onTap) : onTap_(std::move(onTap)) {
    // Paints into its parent's window; an input window of its own takes the presses and shows the
    // hand cursor over this box alone.
    set_visible_window(false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
}

// The input window is made by the base class, so the cursor is set after it. A box realized again
// gets a new window, and with it the cursor again.
void TapBox::on_realize() {
    Gtk::EventBox::on_realize();
    showPointerOver(*this);
}

// GTK sends the release to the box where the press began, even when the pointer has left it, so
// the position is checked and dragging off the box cancels the tap. Other buttons, and a box
// without a handler, return false so that the event goes on to the parents.
bool TapBox::on_button_release_event(GdkEventButton* event) {
    if (event->button != 1 || !onTap_) return false;
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    if (event->x < 0 || event->y < 0 || event->x > w || event->y > h) return false;
    guarded("PeriodicReportsScreen", onTap_);
    return true;
}

// Each channel is scaled from 0..255 to 0..1. For 0x80FF0000 at opacity 0.5, red is 1 and alpha is
// 128 / 255 * 0.5, about 0.25.
void setSourceArgb(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour, double opacity) {
    cr->set_source_rgba(((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0,
                        ((colour >> 24) & 0xFF) / 255.0 * opacity);
}

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius) {
    // The radius is limited to half the shorter side so that the arcs cannot overlap: a 100 by 8
    // box with radius 6 gets 4. A negative size gives 0.
    const double r = std::max(0.0, std::min({radius, w / 2, h / 2}));
    // Without a new sub-path, cairo would draw a line from the current point to the first corner.
    cr->begin_new_sub_path();
    cr->arc(x + w - r, y + r, r, -G_PI / 2, 0);
    cr->arc(x + w - r, y + h - r, r, 0, G_PI / 2);
    cr->arc(x + r, y + h - r, r, G_PI / 2, G_PI);
    cr->arc(x + r, y + r, r, G_PI, 3 * G_PI / 2);
    cr->close_path();
}

// get_children returns a separate list, so removing children does not disturb the loop.
void clearBox(Gtk::Box& box) {
    // Managed children are freed by their removal.
    for (Gtk::Widget* child : box.get_children()) box.remove(*child);
}

}  // namespace kebro::reports
