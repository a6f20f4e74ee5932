/*
 * Holds a fixed currency table, the text formatting built on it, and the coroutine that turns the
 * state's amount and pair into a result. A conversion raises the loading flag and emits the change
 * signal, waits for the rate source, then writes rate, value and availability together and emits
 * again. Each start takes the next sequence number, and a run whose number is no longer the latest
 * ends without writing.
 */
#include "intake/currency_converter_model.h"

#include <cmath>

#include "platform/format.h"

namespace kebro::intake {

const std::vector<CurrencyInfo>& currencyTable() {
    static const std::vector<CurrencyInfo> table{
        {"AED", "د.إ", "UAE Dirham"},         {"ARS", "$", "Argentine Peso"},      {"AUD", "$", "Australian Dollar"},
        {"BRL", "R$", "Brazilian Real"},       {"CAD", "$", "Canadian Dollar"},     {"CHF", "Fr", "Swiss Franc"},
        {"CLP", "$", "Chilean Peso"},          {"CNY", "¥", "Chinese Yuan"},        {"COP", "$", "Colombian Peso"},
        {"CZK", "Kč", "Czech Koruna"},         {"DKK", "kr", "Danish Krone"},       {"EGP", "£", "Egyptian Pound"},
        {"EUR", "€", "Euro"},                  {"GBP", "£", "British Pound"},       {"HKD", "$", "Hong Kong Dollar"},
        {"HUF", "Ft", "Hungarian Forint"},     {"IDR", "Rp", "Indonesian Rupiah"},  {"ILS", "₪", "Israeli New Shekel"},
        {"INR", "₹", "Indian Rupee"},          {"JPY", "¥", "Japanese Yen"},        {"KRW", "₩", "South Korean Won"},
        {"MXN", "$", "Mexican Peso"},          {"MYR", "RM", "Malaysian Ringgit"},  {"NGN", "₦", "Nigerian Naira"},
        {"NOK", "kr", "Norwegian Krone"},      {"NZD", "$", "New Zealand Dollar"},  {"PEN", "S/", "Peruvian Sol"},
        {"PHP", "₱", "Philippine Peso"},       {"PKR", "₨", "Pakistani Rupee"},     {"PLN", "zł", "Polish Zloty"},
        {"RUB", "₽", "Russian Ruble"},         {"SAR", "﷼", "Saudi Riyal"},         {"SEK", "kr", "Swedish Krona"},
        {"SGD", "$", "Singapore Dollar"},      {"THB", "฿", "Thai Baht"},           {"TRY", "₺", "Turkish Lira"},
        {"TWD", "NT$", "New Taiwan Dollar"},   {"USD", "$", "US Dollar"},           {"VND", "₫", "Vietnamese Dong"},
        {"ZAR", "R", "South African Rand"},
    };
    return table;
}

// Matches the exact text, so "usd" finds nothing and gives null. The pointer leads into the static
// table and stays valid after the call.
const CurrencyInfo* findCurrency(const std::string& code) {
    for (const CurrencyInfo& c : currencyTable())
        if (code == c.code) return &c;
    return nullptr;
}

std::vector<std::pair<std::string, std::string>> buildCurrencyItems() {
    std::vector<std::pair<std::string, std::string>> items;
    for (const CurrencyInfo& c : currencyTable())
        items.emplace_back(c.code, std::string(c.code) + " (" + c.symbol + ") - " + c.name);
    return items;
}

std::string formatConvertedValue(double value, const std::string& code) {
    const CurrencyInfo* currency = findCurrency(code);
    // A code outside the table serves as its own symbol.
    const std::string symbol = currency ? currency->symbol : code;
    const int decimals = code == "JPY" ? 0 : 4;
    // The sign comes off first, so it is not counted as a digit below and can go before the
    // symbol.
    const std::string fixed = format::formatFixed(std::fabs(value), decimals);
    const std::size_t dot = fixed.find('.');
    const std::string whole = fixed.substr(0, dot);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: in "15385" at i = 2, giving
        // "15,385". The i > 0 test keeps "100" from starting with one.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
        grouped += whole[i];
    }
    // A tiny negative such as -0.00001 rounds to "0.0000", which has no other digit than 0, so it
    // gets no minus.
    const bool negative = value < 0 && fixed.find_first_not_of("0.") != std::string::npos;
    return (negative ? "-" : "") + symbol + grouped + (dot == std::string::npos ? "" : fixed.substr(dot));
}

std::string rateLine(const std::string& from, double rate, const std::string& to) {
    return "Rate: 1 " + from + " = " + format::formatFixed(rate, 4) + " " + to;
}

Task<void> convertCurrencyAmount(std::shared_ptr<CurrencyConverterPanelState> state) {
    // The coroutine holds its own share of the state, so this reference outlives the panel during
    // the wait.
    CurrencyConverterPanelState& s = *state;
    const std::uint64_t mine = ++s.sequence_;
    s.isLoading_ = true;
    s.changed_.emit();
    const double amount = format::parseDecimal(s.amountText_).value_or(0.0);
    Task<std::optional<ExchangeRate>> asking = s.rates_(s.from_, s.to_);
    const std::optional<ExchangeRate> rate = co_await std::move(asking);
    // A newer conversion has started meanwhile: what it finds is what shows.
    if (s.alive_.revoked() || mine != s.sequence_) co_return;
    s.isLoading_ = false;
    s.rateUnavailable_ = !rate;
    // Without a rate both values are emptied, so a result for an earlier pair cannot remain.
    s.rate_ = rate ? std::optional<double>(rate->rate) : std::nullopt;
    s.convertedValue_ = rate ? std::optional<double>(amount * rate->rate) : std::nullopt;
    s.changed_.emit();
}

}  // namespace kebro::intake
