/*
 * Shows the currency converter as a GTK card over a shared state object. Typing, choosing or
 * swapping writes to the state and then starts a conversion; the state's change signal leads back
 * to one method that redraws the currency buttons and the result. The amount field is filled from
 * the state once and afterwards only feeds it. Both the rate request and the currency chooser are
 * waited for in coroutines, so each checks after its wait that the panel is still there.
 */
#include "intake/currency_converter_panel.h"

#include <utility>

#include "platform/log.h"
#include "platform/providers.h"
#include "widgets/movable_panel.h"
#include "widgets/searchable_dropdown.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::intake {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "CurrencyConverterPanel";

// Text colours depend on the "light" or "dark" class the constructor puts on the card, so a new
// coloured element may need a rule for each.
constexpr const char* kCss = R"css(
.kebro-cc-card { padding: 20px; border-radius: 16px; }
.kebro-cc-card.light { background-color: #FFFFFF; color: #0F172A; }
.kebro-cc-card.dark { background-color: #18181B; color: #FAFAFA; }
.kebro-cc-muted { color: #64748B; font-size: 12px; }
.kebro-cc-card.dark .kebro-cc-muted { color: #A1A1AA; }
.kebro-cc-caption { color: #64748B; font-size: 11px; font-weight: bold; letter-spacing: 1px; }
.kebro-cc-card.dark .kebro-cc-caption { color: #A1A1AA; }
.kebro-cc-icon { color: #10B981; }
.kebro-cc-result { border-radius: 12px; padding: 16px; background-color: alpha(#10B981, 0.08);
                   border: 1px solid alpha(#10B981, 0.35); }
.kebro-cc-value { font-size: 26px; font-weight: bold; color: #10B981; }
.kebro-cc-unavailable { font-size: 16px; font-weight: bold; color: #F59E0B; }
.kebro-cc-card.light button.kebro-cc-choice { color: #0F172A; }
.kebro-cc-card.dark button.kebro-cc-choice { color: #FAFAFA; }
button.kebro-cc-choice { background-image: none; background-color: transparent; border-radius: 8px;
                         border: 1px solid alpha(#94A3B8, 0.6); padding: 8px 10px; }
.kebro-cc-card.dark entry { background-color: #27272A; color: #FAFAFA; border-color: #3F3F46; }
.kebro-cc-card.light button.kebro-cc-swap { color: #334155; }
.kebro-cc-card.dark button.kebro-cc-swap { color: #E4E4E7; }
.kebro-cc-card.light button.kebro-cc-close { color: #334155; }
.kebro-cc-card.dark button.kebro-cc-close { color: #E4E4E7; }
button.kebro-cc-primary { background-image: none; background-color: #10B981; color: #FFFFFF; border: none;
                          border-radius: 8px; padding: 8px 18px; font-weight: bold; }
)css";

// The label is managed: the container it is packed into owns it, so the caller has to pack it.
Gtk::Label* caption(const std::string& text, const char* styleClass) {
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->set_xalign(0.0f);
    label->set_halign(Gtk::ALIGN_START);
    label->get_style_context()->add_class(styleClass);
    return label;
}

std::string choiceText(const std::string& code) {
    for (const auto& [value, text] : buildCurrencyItems())
        if (value == code) return text;
    return code;
}

// The service is a local of this coroutine, so it lives until the answer arrives. Handing back the
// inner task directly would destroy the service before the request had finished.
Task<std::optional<ExchangeRate>> rateFromScope(std::string from, std::string to) {
    YahooFinanceCurrencyService service = YahooFinanceCurrencyService::fromScope();
    Task<std::optional<ExchangeRate>> asking = service.getExchangeRate(std::move(from), std::move(to));
    co_return co_await std::move(asking);
}

}  // namespace

// The state is shared because a conversion still waiting for its rate may outlast the panel. Rows
// are packed from top to bottom in the order they are built here.
CurrencyConverterPanel::CurrencyConverterPanel(CurrencyConverterPanelState::RateSource rates, bool dark)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      state_(std::make_shared<CurrencyConverterPanelState>(std::move(rates))),
      dark_(dark) {
    installScreenStyle(kCss, kClass);
    nameWidget(*this, "currency-converter");
    get_style_context()->add_class("kebro-dialog");
    get_style_context()->add_class("kebro-cc-card");
    get_style_context()->add_class(dark ? "dark" : "light");
    set_size_request(440, -1);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    buildHeader();

    pack_start(*caption("Amount to Convert", "kebro-cc-caption"), false, false);
    // Set before the change handler is connected, so filling in the starting amount does not start
    // a conversion of its own.
    amount_.set_text(state_->amountText());
    amount_.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    nameWidget(amount_, "currency-amount");
    amount_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            // The state has to be updated first, since the conversion reads the amount from there
            // and not from the field.
            state_->setAmountText(amount_.get_text());
            convert();
        });
    });
    // A tap on the field starts a new amount from nothing.
    amount_.signal_button_press_event().connect(
        [this](GdkEventButton*) {
            // Clearing the field fires the change handler above, so an empty amount is converted
            // as 0 and shows as "€0.0000" when the target is EUR and a rate is found.
            guarded(kClass, [this] { amount_.set_text(""); });
            // The handler runs before the entry's own one, and false passes the press on, so the
            // entry still takes focus and places the cursor.
            return false;
        },
        false);
    pack_start(amount_, false, false);

    auto* choosers = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    for (Gtk::Button* button : {&from_, &to_}) {
        button->get_style_context()->add_class("kebro-cc-choice");
        button->set_hexpand(true);
        button->set_size_request(170, -1);
    }
    nameWidget(from_, "currency-from");
    nameWidget(to_, "currency-to");
    // True picks the source currency, false the target.
    from_.signal_clicked().connect([this] { guarded(kClass, [this] { start(pick(true), kClass); }); });
    to_.signal_clicked().connect([this] { guarded(kClass, [this] { start(pick(false), kClass); }); });
    swap_.set_image_from_icon_name("object-flip-horizontal-symbolic", Gtk::ICON_SIZE_BUTTON);
    swap_.set_relief(Gtk::RELIEF_NONE);
    swap_.get_style_context()->add_class("kebro-cc-swap");
    swap_.set_tooltip_text("Swap Currencies");
    nameWidget(swap_, "currency-swap");
    swap_.get_accessible()->set_name("Swap Currencies");
    swap_.signal_clicked().connect([this] {
        guarded(kClass, [this] {
            state_->swapCurrencies();
            convert();
        });
    });
    choosers->pack_start(from_, true, true);
    choosers->pack_start(swap_, false, false);
    choosers->pack_start(to_, true, true);
    pack_start(*choosers, false, false);

    auto* shown = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    shown->pack_start(*caption("CONVERTED VALUE (YAHOO FINANCE)", "kebro-cc-caption"), false, false);
    value_.set_xalign(0.0f);
    value_.set_selectable(true);
    nameWidget(value_, "currency-value");
    shown->pack_start(value_, false, false);
    rate_.set_xalign(0.0f);
    rate_.get_style_context()->add_class("kebro-cc-muted");
    nameWidget(rate_, "currency-rate");
    shown->pack_start(rate_, false, false);
    spinner_.set_size_request(28, 28);
    // render() switches between these two pages by name, so the names must match the ones used
    // there.
    result_.add(*shown, "shown");
    result_.add(spinner_, "loading");
    // Both pages get the same height, so the card does not jump when the spinner replaces the
    // result.
    result_.set_vhomogeneous(true);
    result_.get_style_context()->add_class("kebro-cc-result");
    pack_start(result_, false, false);

    auto* close = Gtk::manage(new Gtk::Button("Close"));
    close->get_style_context()->add_class("kebro-cc-primary");
    close->set_halign(Gtk::ALIGN_END);
    nameWidget(*close, "currency-close");
    close->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    pack_start(*close, false, false);

    // A GtkStack switches only to a child that is itself visible, so this has to come before
    // render() selects a page.
    show_all_children();
    // Connected before the first conversion so that its signals are seen. Connecting draws nothing
    // by itself, hence the direct render() call that follows.
    stateWatch_ = state_->changed().connect([this] { guarded(kClass, [this] { render(); }); });
    render();
    convert();
}

// The signal is cut first, so no redraw can reach a panel being destroyed. Revoking the state then
// makes a conversion that is still waiting end without writing its result.
CurrencyConverterPanel::~CurrencyConverterPanel() {
    stateWatch_.disconnect();
    state_->dispose();
}

void CurrencyConverterPanel::buildHeader() {
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("accessories-calculator-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon->get_style_context()->add_class("kebro-cc-icon");
    headerRow_.pack_start(*icon, false, false);
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_markup("<span size=\"large\" weight=\"bold\">Currency Converter</span>");
    title->set_xalign(0.0f);
    nameWidget(*title, "currency-title");
    titles->pack_start(*title, false, false);
    titles->pack_start(*caption("Real-time forex market conversion calculator", "kebro-cc-muted"), false, false);
    headerRow_.pack_start(*titles, true, true);
    auto* close = Gtk::manage(new Gtk::Button());
    close->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    close->set_relief(Gtk::RELIEF_NONE);
    close->set_tooltip_text("Close");
    close->set_valign(Gtk::ALIGN_START);
    close->get_style_context()->add_class("kebro-cc-close");
    nameWidget(*close, "currency-header-close");
    // The same call as the Close button at the bottom, so both ways of closing go through the
    // modal host.
    close->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    headerRow_.pack_end(*close, false, false);
    // The card receives the drag handle built around the filled row, not the row itself, as a GTK
    // widget can have only one parent.
    header_ = std::make_unique<PanelDragHandle>(headerRow_);
    pack_start(*header_, false, false);
}

// The run gets its own share of the state. It emits the change signal before waiting for the rate,
// so newly chosen or swapped currencies appear on the buttons while the spinner turns.
void CurrencyConverterPanel::convert() { start(convertCurrencyAmount(state_), kClass); }

// Stores the code before converting, because the conversion takes its pair from the state.
// Choosing the currency already set asks for the rate again.
void CurrencyConverterPanel::chooseFrom(const std::string& code) {
    state_->setFromCurrency(code);
    convert();
}

void CurrencyConverterPanel::chooseTo(const std::string& code) {
    state_->setToCurrency(code);
    convert();
}

Task<void> CurrencyConverterPanel::pick(bool from) {
    ModalHost* host = ModalHost::of(*this);
    // Outside a modal host there is nowhere to show the list, so the click does nothing.
    if (!host) co_return;
    // Taken before the wait, because the panel may be closed while the list is open.
    const Alive::Watch shown = alive_.watch();
    std::vector<ChoiceEntry<std::string>> items;
    for (auto& [code, text] : buildCurrencyItems()) items.push_back({code, text});
    std::string label = "Currency";
    Task<std::optional<std::string>> choosing = showSearchableDropdown<std::string>(*host, std::move(items), dark_, label);
    const std::optional<std::string> chosen = co_await std::move(choosing);
    // The watch is tested before any member is touched, since the panel may no longer exist. An
    // empty choice leaves the currency as it was and starts no conversion.
    if (!shown || !chosen) co_return;
    if (from)
        chooseFrom(*chosen);
    else
        chooseTo(*chosen);
}

// Redraws everything that depends on the state and can run any number of times. The buttons come
// first, so they are current even when the loading branch returns early.
void CurrencyConverterPanel::render() {
    const CurrencyConverterPanelState& s = *state_;
    from_.set_label(choiceText(s.fromCurrency()));
    to_.set_label(choiceText(s.toCurrency()));
    for (Gtk::Button* button : {&from_, &to_}) {
        button->get_accessible()->set_name(button->get_label());
        // Setting a button's label makes GTK build a new child label, so the shortening has to be
        // applied again on each redraw. "NZD ($) - New Zealand Dollar" has 28 characters and may
        // be cut on screen; the accessible name keeps the full text.
        if (auto* label = dynamic_cast<Gtk::Label*>(button->get_child())) {
            label->set_ellipsize(Pango::ELLIPSIZE_END);
            label->set_max_width_chars(18);
        }
    }
    if (s.isLoading()) {
        spinner_.start();
        result_.set_visible_child("loading");
        // The previous value and rate stay in their labels behind the spinner until the conversion
        // ends.
        return;
    }
    spinner_.stop();
    auto style = value_.get_style_context();
    if (s.rateUnavailable()) {
        value_.set_text(kRateUnavailableText);
        // The two style classes exclude each other, so one is removed whenever the other is added;
        // otherwise both colours and sizes would apply to the label.
        style->remove_class("kebro-cc-value");
        style->add_class("kebro-cc-unavailable");
        // Emptied so that the rate line of an earlier pair does not stand under the message.
        rate_.set_text("");
    } else {
        // The fallbacks serve the first draw in the constructor, when no conversion has finished:
        // USD to EUR then gives "€0.0000" and "Rate: 1 USD = 1.0000 EUR".
        value_.set_text(formatConvertedValue(s.convertedValue().value_or(0.0), s.toCurrency()));
        style->remove_class("kebro-cc-unavailable");
        style->add_class("kebro-cc-value");
        rate_.set_text(rateLine(s.fromCurrency(), s.rate().value_or(1.0), s.toCurrency()));
    }
    result_.set_visible_child("shown");
}

std::unique_ptr<Gtk::Widget> makeCurrencyConverterPanel(CurrencyConverterPanelState::RateSource rates, bool dark) {
    auto* panel = Gtk::manage(new CurrencyConverterPanel(std::move(rates), dark));
    // The constructor shows only the children, so the panel itself has to be shown here. It is
    // managed and belongs to the frame, which the caller owns.
    panel->show();
    auto frame = std::make_unique<MovablePanel>(*panel);
    frame->get_accessible()->set_name("Currency Converter");
    return frame;
}

void showCurrencyConverterPanel(ModalHost& host, bool dark) {
    host.present(makeCurrencyConverterPanel(rateFromScope, dark), ModalOptions{true, "currency-converter-dialog"});
}

}  // namespace kebro::intake
