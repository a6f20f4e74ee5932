/*
 * Draws the progress row and animates its fill. A new share goes through clampProgress into
 * target_, from which the texts are refreshed at once, while shown_ follows frame by frame through
 * a tick callback and is what the bar is painted from. Colours, percentage and easing come from
 * the progress model, so this code handles layout, timing and painting.
 */
#include "widgets/labeled_progress_bar.h"

#include <algorithm>
#include <cmath>

#include "widgets/cairo_shapes.h"
#include "widgets/dialog_card.h"
#include "widgets/labeled_progress_model.h"
#include "widgets/widget_names.h"

namespace kebro::widgets {

namespace {

constexpr int kTrackHeight = 10;
constexpr double kCornerRadius = 6.0;
// Room around the track for the fill's glow (blur 6, spread 1).
constexpr int kGlowRoom = 6;

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Rgb c, double alpha = 1.0) {
    cr->set_source_rgba(c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

}  // namespace

LabeledProgressBar::LabeledProgressBar(double progress, std::string label, bool isDark)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), row_(Gtk::ORIENTATION_HORIZONTAL, 8), isDark_(isDark) {
    nameWidget(*this, "labeled-progress-bar");
    // The drawing area already holds 6 pixels of glow room above the track, so a spacing of 2
    // leaves a visible gap of 8.
    set_spacing(8 - kGlowRoom);

    nameWidget(label_, "progress-label");
    label_.set_ellipsize(Pango::ELLIPSIZE_END);
    label_.set_lines(1);
    label_.set_xalign(0.0f);
    label_.set_hexpand(true);
    label_.set_text(label);
    nameWidget(percent_, "progress-percent");
    percent_.set_xalign(1.0f);
    row_.pack_start(label_, true, true);
    row_.pack_end(percent_, false, false);
    pack_start(row_, false, false);

    nameWidget(bar_, "progress-track");
    // 10 pixels of track plus 6 above and below make a height of 22.
    bar_.set_size_request(-1, kTrackHeight + 2 * kGlowRoom);
    bar_.signal_draw().connect(sigc::mem_fun(*this, &LabeledProgressBar::onDrawBar));
    pack_start(bar_, false, false);

    // Both values start equal, so the first share appears without an animation.
    target_ = shown_ = clampProgress(progress);
    refreshTexts();
    show_all_children();
}

// A change during an animation starts from the share now shown, so the fill does not jump: going
// from 0.2 to 0.6 and interrupted at 0.5, it runs on from 0.5 to the new target. Setting the same
// target again leaves a running animation alone.
void LabeledProgressBar::setProgress(double progress) {
    const double next = clampProgress(progress);
    if (next == target_) return;
    animationFrom_ = shown_;
    target_ = next;
    // A negative start makes the next tick take its own frame time as the beginning. A callback
    // that is already running is reused; a second one would not be recorded in tickId_.
    animationStart_ = -1;
    refreshTexts();
    if (tickId_ == 0) tickId_ = add_tick_callback(sigc::mem_fun(*this, &LabeledProgressBar::onTick));
    bar_.queue_draw();
}

void LabeledProgressBar::setLabel(const std::string& label) {
    label_.set_text(label);
    refreshTexts();
}

void LabeledProgressBar::setDark(bool isDark) {
    if (isDark == isDark_) return;
    isDark_ = isDark;
    refreshTexts();
    bar_.queue_draw();
}

bool LabeledProgressBar::onTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (animationStart_ < 0) animationStart_ = now;
    // Frame time is in microseconds, so 250 ms are 250,000; 125,000 after the start gives t = 0.5.
    const double t = static_cast<double>(now - animationStart_) / (kProgressAnimationMs * 1000.0);
    if (t >= 1.0) {
        shown_ = target_;
        // Returning false removes the callback, so the id must be zeroed here, or setProgress
        // would believe it still runs and the next change would not animate.
        tickId_ = 0;
        bar_.queue_draw();
        return false;
    }
    shown_ = animationFrom_ + (target_ - animationFrom_) * easeOutCubic(t);
    bar_.queue_draw();
    return true;
}

void LabeledProgressBar::refreshTexts() {
    const Rgb text = isDark_ ? Rgb{0xFA, 0xFA, 0xFA} : Rgb{0x0F, 0x17, 0x2A};
    Pango::AttrList labelAttrs;
    // Pango takes 16-bit channels; times 257 maps 0..255 exactly onto 0..65535.
    auto labelColour = Pango::Attribute::create_attr_foreground(text.r * 257, text.g * 257, text.b * 257);
    labelAttrs.insert(labelColour);
    label_.set_attributes(labelAttrs);

    // The text colour follows the target like the number does, while the fill is coloured by the
    // share shown.
    const Rgb colour = progressTextColour(target_, dialogCardPalette(isDark_).card);
    Pango::AttrList attrs;
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
    auto size = Pango::Attribute::create_attr_size(13 * PANGO_SCALE);
    auto fg = Pango::Attribute::create_attr_foreground(colour.r * 257, colour.g * 257, colour.b * 257);
    auto digits = Pango::Attribute::create_attr_font_features("tnum");
    attrs.insert(weight);
    attrs.insert(size);
    attrs.insert(fg);
    attrs.insert(digits);
    percent_.set_attributes(attrs);
    percent_.set_text(progressPercentText(target_));

    get_accessible()->set_name(label_.get_text() + " " + percent_.get_text());
}

bool LabeledProgressBar::onDrawBar(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double width = bar_.get_allocated_width();
    const double y = kGlowRoom;
    setSource(cr, isDark_ ? Rgb{0x27, 0x27, 0x2A} : Rgb{0xE2, 0xE8, 0xF0});
    roundedRect(cr, 0, y, width, kTrackHeight, kCornerRadius);
    cr->fill();

    const double fill = width * shown_;
    if (fill <= 0.0) return true;
    const Rgb colour = progressColour(shown_);
    // The glow: widening rings of the fill's colour, fading out, at 40 % opacity in all.
    for (int ring = kGlowRoom; ring >= 1; --ring) {
        setSource(cr, colour, 0.4 / kGlowRoom);
        // Ring 1 matches the fill itself and each further ring grows by one pixel a side. Ring 6
        // reaches 5 pixels out, from y = 1 to 21, within the 22 pixels of the area.
        roundedRect(cr, -ring + 1, y - ring + 1, fill + 2 * ring - 2, kTrackHeight + 2 * ring - 2,
                    kCornerRadius + ring - 1);
        cr->fill();
    }
    setSource(cr, colour);
    roundedRect(cr, 0, y, fill, kTrackHeight, kCornerRadius);
    cr->fill();
    return true;
}

}  // namespace kebro::widgets
