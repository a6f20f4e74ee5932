#pragma once
// YahooFinanceCurrencyService: exchange rates from the quote service's chart endpoint, with built-in
// rates for five currencies when it cannot answer. Live rates are kept for the whole run; offline
// rates are not, so a pair that failed once is asked again next time.
//
// What it does not do: it never makes up a rate. A pair with a currency the built-in table does not
// know and no live rate has no rate at all (none), rather than 1 : 1.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/task.h"
#include "platform/http.h"

namespace kebro::intake {

inline constexpr int kQuoteTimeoutMs = 4000;
inline constexpr const char* kQuoteUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

struct ExchangeRate {
    double rate = 1.0;
    // From the quote service (or the same currency on both sides), not the built-in table.
    bool live = false;
};

class YahooFinanceCurrencyService {
public:
    // `http` must outlive the service and every task it returns.
    YahooFinanceCurrencyService(HttpClient& http, std::string baseUrl) : http_(http), baseUrl_(std::move(baseUrl)) {}
    // The run's client and quote endpoint.
    static YahooFinanceCurrencyService fromScope();

    // The value of one unit in US dollars, for the five built-in currencies.
    static const std::map<std::string, double>& offlineRates();
    // "FROM_TO" → live rate, for the whole run.
    static std::map<std::string, double>& liveRateCache();

    // Never fails: a live rate, else the offline one, else none (a code outside the built-in table).
    Task<std::optional<ExchangeRate>> getExchangeRate(std::string from, std::string to);

private:
    HttpClient& http_;
    std::string baseUrl_;
};

// Three capital letters A to Z.
bool isCurrencyCode(std::string_view code);
// The offline rate of a pair, or none when either code is not in the built-in table.
std::optional<double> offlineRate(const std::string& from, const std::string& to);

}  // namespace kebro::intake
