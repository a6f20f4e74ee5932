#pragma once
// "Currency Converter": a 440-pixel card in a movable panel whose header is the drag region. An
// amount, two currency choosers with a swap button between them, and the converted value with its
// rate. It renders a CurrencyConverterPanelState.
#include <gtkmm.h>

#include <memory>

#include "intake/currency_converter_model.h"
#include "widgets/modal_host.h"

namespace kebro::intake {

class CurrencyConverterPanel : public Gtk::Box {
public:
    CurrencyConverterPanel(CurrencyConverterPanelState::RateSource rates, bool dark);
    ~CurrencyConverterPanel() override;

    CurrencyConverterPanelState& state() { return *state_; }
    Gtk::Entry& amountField() { return amount_; }
    Gtk::Button& fromButton() { return from_; }
    Gtk::Button& toButton() { return to_; }
    Gtk::Button& swapButton() { return swap_; }
    Gtk::Label& valueLabel() { return value_; }
    Gtk::Label& rateLabel() { return rate_; }

    // A chooser's answer, as picking it in the list gives.
    void chooseFrom(const std::string& code);
    void chooseTo(const std::string& code);

private:
    void buildHeader();
    void render();
    void convert();
    Task<void> pick(bool from);

    std::shared_ptr<CurrencyConverterPanelState> state_;
    bool dark_;
    Alive alive_;
    Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    std::unique_ptr<Gtk::Widget> header_;
    Gtk::Entry amount_;
    Gtk::Button from_;
    Gtk::Button to_;
    Gtk::Button swap_;
    Gtk::Stack result_;
    Gtk::Spinner spinner_;
    Gtk::Label value_;
    Gtk::Label rate_;
    sigc::connection stateWatch_;
};

// The panel in its movable panel, for the modal host (a tap outside closes it).
std::unique_ptr<Gtk::Widget> makeCurrencyConverterPanel(CurrencyConverterPanelState::RateSource rates, bool dark);
// Shows it over `host` with the run's quote service.
void showCurrencyConverterPanel(widgets::ModalHost& host, bool dark);

}  // namespace kebro::intake
