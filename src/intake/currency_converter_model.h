#pragma once
// The currency converter's state and its one action, without any widget. Every change of the amount
// or of a currency starts a conversion; only the latest one started sets what is shown, so a slow
// quote that answers after a newer one changes nothing (its live rate is still kept for the run).
//
// What it does not do: it draws nothing and stores nothing in the books.
#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "intake/currency_service.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"

namespace kebro::intake {

inline constexpr const char* kRateUnavailableText = "Rate unavailable offline";

struct CurrencyInfo {
    const char* code;
    const char* symbol;
    const char* name;
};
// The forty currencies, by code.
const std::vector<CurrencyInfo>& currencyTable();
const CurrencyInfo* findCurrency(const std::string& code);
// "EUR (€) - Euro", one per currency of the table, by code.
std::vector<std::pair<std::string, std::string>> buildCurrencyItems();
// The value with the currency's symbol, grouped, 4 decimals (0 for JPY): "€92.1659", "¥15,385".
std::string formatConvertedValue(double value, const std::string& code);
// "Rate: 1 USD = 0.9217 EUR".
std::string rateLine(const std::string& from, double rate, const std::string& to);

class CurrencyConverterPanelState {
public:
    using RateSource = std::function<Task<std::optional<ExchangeRate>>(std::string from, std::string to)>;
    explicit CurrencyConverterPanelState(RateSource rates) : rates_(std::move(rates)) {}

    const std::string& amountText() const { return amountText_; }
    const std::string& fromCurrency() const { return from_; }
    const std::string& toCurrency() const { return to_; }
    const std::optional<double>& convertedValue() const { return convertedValue_; }
    const std::optional<double>& rate() const { return rate_; }
    bool isLoading() const { return isLoading_; }
    // The last conversion found no rate for its pair.
    bool rateUnavailable() const { return rateUnavailable_; }

    void setAmountText(std::string text) { amountText_ = std::move(text); }
    void setFromCurrency(std::string code) { from_ = std::move(code); }
    void setToCurrency(std::string code) { to_ = std::move(code); }
    void swapCurrencies() { std::swap(from_, to_); }

    sigc::signal<void()>& changed() { return changed_; }
    void dispose() { alive_.revoke(); }

private:
    friend Task<void> convertCurrencyAmount(std::shared_ptr<CurrencyConverterPanelState> state);
    RateSource rates_;
    std::string amountText_ = "100.00";
    std::string from_ = "USD";
    std::string to_ = "EUR";
    std::optional<double> convertedValue_;
    std::optional<double> rate_;
    bool isLoading_ = false;
    bool rateUnavailable_ = false;
    std::uint64_t sequence_ = 0;
    sigc::signal<void()> changed_;
    Alive alive_;
};

// Converts the amount (read locale-free; 0 when it is no number) at the pair's rate.
Task<void> convertCurrencyAmount(std::shared_ptr<CurrencyConverterPanelState> state);

}  // namespace kebro::intake
