/*
 * Shows a CheckCalibrationScreenState as GTK widgets and feeds the user's changes back into it. A
 * widget's handler calls a setter on the state, the state's changed signal runs render(), and
 * render() writes the held values back into the widgets. The rendering_ flag breaks that circle,
 * because setting a widget from code fires the same handlers as a user does. The state has to
 * exist before build() runs, since build() subscribes to it and ends by rendering it. Printing
 * goes from the button to the state's task and from there to a CheckPrinter, either the one passed
 * in or one that goes through the print runner.
 */
#include "checks/check_calibration_screen.h"

#include <ctime>

#include "platform/format.h"
#include "platform/log.h"
#include "widgets/modal_host.h"
#include "widgets/print_document.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::checks {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "CheckCalibrationScreen";

// The card and the muted text take their colours from the light or dark class on the screen's root
// box, which applyTheme() sets. The dark rule for muted text overrides the plain one above it
// because its selector is more specific.
constexpr const char* kCalibrationCss = R"css(
.kebro-calibration { padding: 20px; }
.kebro-calibration-muted { color: #64748B; }
.kebro-calibration-card { border-radius: 12px; padding: 16px; }
.kebro-calibration.light .kebro-calibration-card { background-color: #F1F5F9; }
.kebro-calibration.dark .kebro-calibration-card { background-color: #1E293B; }
.kebro-calibration.dark .kebro-calibration-muted { color: #94A3B8; }
.kebro-calibration-value { font-family: monospace; font-weight: bold; }
)css";

// The preset menu's items, in order.
constexpr CheckLayoutMode kPresets[] = {CheckLayoutMode::business3PerPage, CheckLayoutMode::singleCheckPage,
                                        CheckLayoutMode::voucher};
// Row i here names the mode at kPresets[i], so the two arrays must keep the same order and length.
// The bound 3 is also written out in the menu handler and in render(), so a new preset has to
// change those too.
constexpr const char* kPresetTexts[] = {"3-per-Page Business Checks", "Single Check Per Page (One Page Check)",
                                        "Standard Voucher Check (Top Check + 2 Stubs)"};

// Bold text goes through markup, so it is escaped first; a "&" or "<" in it would otherwise break
// the markup. The label is managed, so the container it is packed into owns it.
Gtk::Label* label(const std::string& text, bool bold = false) {
    auto* l = Gtk::manage(new Gtk::Label());
    if (bold) {
        l->set_markup("<b>" + Glib::Markup::escape_text(text) + "</b>");
    } else {
        l->set_text(text);
    }
    l->set_halign(Gtk::ALIGN_START);
    l->set_xalign(0);
    l->set_line_wrap(true);
    return l;
}

// The runner is fetched once, and the returned printer holds its own copy. The layout callback
// ignores the page format it is given and answers the finished bytes, so choosing another paper in
// the dialog does not lay the check out again.
CheckPrinter dialogPrinter(Gtk::Widget& context) {
    PrintRunner runner = printRunnerFor(context);
    return [runner](std::string bytes) {
        PrintLayoutCallback layout = [bytes](const PrintPageFormat&) { return bytes; };
        return runner(std::move(layout));
    };
}

}  // namespace

CheckCalibrationScreen::CheckCalibrationScreen() : CheckCalibrationScreen(CheckPrinter{}) {}

CheckCalibrationScreen::CheckCalibrationScreen(CheckPrinter printer) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16) {
    // An empty CheckPrinter, which is what the default constructor passes, is the sign to use the
    // dialog.
    if (!printer) printer = dialogPrinter(*this);
    // The state belongs to this screen, so its sink never outlives it.
    CheckErrorSink errors = [this](const std::string& text) {
        // The host is looked up when a failure happens, because the screen has no parent yet while
        // it is being constructed. Without a host the message is dropped.
        if (ModalHost* host = ModalHost::of(*this)) host->showMessage(text, colours::red);
    };
    // The clock is read once here, so the sample keeps the date of the moment the screen was made,
    // however long it stays open.
    state_ = std::make_unique<CheckCalibrationScreenState>(std::move(printer), std::move(errors),
                                                           std::int64_t(std::time(nullptr)));
    build();
}

// Both watches call into this object and a sigc::connection does not disconnect by itself when
// destroyed. The dark mode provider belongs to the application scope and can outlive the screen,
// so a later theme change would otherwise reach a dead widget.
CheckCalibrationScreen::~CheckCalibrationScreen() {
    stateWatch_.disconnect();
    darkWatch_.disconnect();
}

void CheckCalibrationScreen::build() {
    installScreenStyle(kCalibrationCss, kClass);
    nameWidget(*this, "check-calibration-screen");
    get_style_context()->add_class("kebro-calibration");
    set_size_request(520, -1);

    // Header: title, explanation and the close cross.
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_markup("<span size=\"large\" weight=\"bold\">Precision Check Printer Calibration</span>");
    title->set_halign(Gtk::ALIGN_START);
    nameWidget(*title, "calibration-title");
    titles->pack_start(*title, false, false);
    auto* subtitle =
        label("Fine-tune millimeter X/Y printing offsets to match your physical check stock feed mechanism.");
    subtitle->get_style_context()->add_class("kebro-calibration-muted");
    titles->pack_start(*subtitle, false, false);
    header_.pack_start(*titles, true, true);
    closeButton_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    closeButton_.set_relief(Gtk::RELIEF_NONE);
    closeButton_.set_valign(Gtk::ALIGN_START);
    closeButton_.set_tooltip_text("Close");
    nameWidget(closeButton_, "calibration-close");
    closeButton_.signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    header_.pack_end(closeButton_, false, false);
    pack_start(header_, false, false);

    // The card of settings.
    card_.get_style_context()->add_class("kebro-calibration-card");
    card_.pack_start(*label("Check Format Preset", true), false, false);
    for (const char* text : kPresetTexts) preset_.append(text);
    nameWidget(preset_, "calibration-preset", "Check Format Preset");
    preset_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            // The row number is -1 while nothing is selected, which must not be used as an index
            // into kPresets.
            const int row = preset_.get_active_row_number();
            if (!rendering_ && row >= 0 && row < 3) state_->setLayoutMode(kPresets[row]);
        });
    });
    card_.pack_start(preset_, false, false);
    card_.pack_start(*offsetRow("Global Horizontal Offset (X)", valueX_, sliderX_, "calibration-offset-x"), false, false);
    card_.pack_start(*offsetRow("Global Vertical Offset (Y)", valueY_, sliderY_, "calibration-offset-y"), false, false);

    auto* switchRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    switchRow->pack_start(*label("Test Blank Paper Layout (with MICR)", true), true, true);
    nameWidget(plainSwitch_, "calibration-plain-paper", "Test Blank Paper Layout (with MICR)");
    plainSwitch_.set_valign(Gtk::ALIGN_CENTER);
    // The property signal fires for a change made by render() as well as for a click, hence the
    // rendering_ test in the handler.
    plainSwitch_.property_active().signal_changed().connect([this] {
        guarded(kClass, [this] {
            if (!rendering_) state_->setPlainPaper(plainSwitch_.get_active());
        });
    });
    switchRow->pack_end(plainSwitch_, false, false);
    card_.pack_start(*switchRow, false, false);
    pack_start(card_, false, false);

    auto* buttonBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("printer-symbolic", Gtk::ICON_SIZE_BUTTON);
    buttonBox->pack_start(*icon, false, false);
    buttonBox->pack_start(*Gtk::manage(new Gtk::Label("Print Test Alignment Check")), false, false);
    buttonBox->set_halign(Gtk::ALIGN_CENTER);
    printButton_.add(*buttonBox);
    printButton_.get_style_context()->add_class("kebro-raised");
    nameWidget(printButton_, "calibration-print");
    printButton_.signal_clicked().connect([this] {
        guarded(kClass, [this] { start(state_->printCalibrationTest(), kClass); });
    });
    pack_start(printButton_, false, false);
    show_all_children();
    // This has to follow show_all_children(), which would make the button visible again.
    // on_hierarchy_changed() later decides whether it appears.
    closeButton_.set_visible(false);

    // The current theme is applied by hand, and the watch then handles later changes.
    applyTheme(appScope().read(darkModeProvider));
    darkWatch_ = appScope().watch(darkModeProvider, [this](const bool& dark) { applyTheme(dark); });
    stateWatch_ = state_->changed().connect([this] { render(); });
    // The first pass copies the state's defaults into the widgets: the voucher preset, which is
    // row 2, both offsets at 0 and the switch off.
    render();
}

// Builds one offset row around a label and slider that are members of the screen; only the boxes
// and the title label made here are managed. The slider must be sliderX_ or sliderY_, as its
// address decides which offset it drives.
Gtk::Box* CheckCalibrationScreen::offsetRow(const char* title, Gtk::Label& value, Gtk::Scale& slider, const char* name) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    top->pack_start(*label(title, true), true, true);
    value.get_style_context()->add_class("kebro-calibration-value");
    nameWidget(value, std::string(name) + "-value");
    top->pack_end(value, false, false);
    box->pack_start(*top, false, false);
    // The same limit bounds the state, so the slider offers no offset that the state would have to
    // cut back.
    slider.set_range(-kCalibrationOffsetLimitMm, kCalibrationOffsetLimitMm);
    slider.set_increments(1, 1);
    slider.set_round_digits(0);
    slider.set_digits(0);
    slider.set_draw_value(false);
    nameWidget(slider, name, title);
    // Worked out once and captured by value, so one handler body serves both sliders. The captured
    // slider reference stays valid because the slider is a member.
    const bool horizontal = &slider == &sliderX_;
    slider.signal_value_changed().connect([this, &slider, horizontal] {
        guarded(kClass, [this, &slider, horizontal] {
            if (rendering_) return;
            if (horizontal) {
                state_->setOffsetXmm(slider.get_value());
            } else {
                state_->setOffsetYmm(slider.get_value());
            }
            // Snap the knob to the whole millimetre the state holds.
            render();
        });
    });
    box->pack_start(slider, false, false);
    return box;
}

// Widgets are touched only where they differ from the state, and the handlers this fires return
// early on rendering_. A slider move can bring two passes, one from the changed signal inside the
// setter and one from the handler; the second finds the widgets already in step.
void CheckCalibrationScreen::render() {
    rendering_ = true;
    const CheckCalibrationScreenState& s = *state_;
    for (int i = 0; i < 3; ++i) {
        // A mode without a row, such as prnFile, matches nothing and leaves the menu as it was.
        if (kPresets[i] == s.layoutMode() && preset_.get_active_row_number() != i) preset_.set_active(i);
    }
    if (sliderX_.get_value() != s.offsetXmm()) sliderX_.set_value(s.offsetXmm());
    if (sliderY_.get_value() != s.offsetYmm()) sliderY_.set_value(s.offsetYmm());
    valueX_.set_text(formatOffsetMm(s.offsetXmm()));
    valueY_.set_text(formatOffsetMm(s.offsetYmm()));
    if (plainSwitch_.get_active() != s.plainPaper()) plainSwitch_.set_active(s.plainPaper());
    rendering_ = false;
}

// Removing the opposite class first keeps exactly one of the two set. On the first call there is
// nothing to remove, which does no harm.
void CheckCalibrationScreen::applyTheme(bool dark) {
    auto css = get_style_context();
    css->remove_class(dark ? "light" : "dark");
    css->add_class(dark ? "dark" : "light");
}

// GTK calls this when the widget gains, loses or changes its toplevel, so the button follows the
// screen into a dialog and out again. The base handler runs first to keep the default behaviour.
void CheckCalibrationScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
    Gtk::Box::on_hierarchy_changed(previousToplevel);
    // The close cross only makes sense on top of another route.
    closeButton_.set_visible(ModalHost::routeOf(*this) != nullptr);
}

}  // namespace kebro::checks
