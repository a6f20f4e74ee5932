/*
 * Finds the exchange rate of a currency pair by asking a chart endpoint, and falls back to a fixed
 * table of dollar values when no usable price comes back. A request tries the cache first, then
 * the network, then the table; a fetched price goes into the cache, a table rate does not. The
 * cache is a function-level static, so a rate fetched through one service object serves the others
 * too.
 */
#include "intake/currency_service.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/providers.h"
#include "platform/service_endpoints.h"

namespace kebro::intake {

namespace {

constexpr const char* kTag = "YahooFinanceCurrencyService";

// Changes just a to z, whatever the locale; other bytes pass through for isCurrencyCode() to
// reject.
std::string upper(std::string code) {
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return code;
}

// The price of the first chart result: none for an answer without results (no note), a failure
// (thrown, noted) for one whose result has no usable price.
std::optional<double> chartPrice(const std::string& body) {
    // Both parse() and at() throw, on malformed text or a missing key, and getExchangeRate()
    // catches and logs that; a null or empty result list answers none instead.
    const nlohmann::json json = nlohmann::json::parse(body);
    const auto& chart = json.at("chart");
    const auto result = chart.find("result");
    if (result == chart.end() || !result->is_array() || result->empty()) return std::nullopt;
    const auto& price = result->front().at("meta").at("regularMarketPrice");
    if (!price.is_number()) throw Error("the price is not a number");
    const double value = price.get<double>();
    if (!std::isfinite(value) || value <= 0) throw Error("the price is not a positive number");
    return value;
}

}  // namespace

bool isCurrencyCode(std::string_view code) {
    if (code.size() != 3) return false;
    for (char c : code)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

const std::map<std::string, double>& YahooFinanceCurrencyService::offlineRates() {
    static const std::map<std::string, double> rates{
        {"USD", 1.0}, {"EUR", 1.085}, {"GBP", 1.292}, {"CAD", 0.728}, {"JPY", 0.0065}};
    return rates;
}

std::map<std::string, double>& YahooFinanceCurrencyService::liveRateCache() {
    static std::map<std::string, double> cache;
    return cache;
}

std::optional<double> offlineRate(const std::string& from, const std::string& to) {
    const auto& rates = YahooFinanceCurrencyService::offlineRates();
    const auto f = rates.find(from), t = rates.find(to);
    if (f == rates.end() || t == rates.end()) return std::nullopt;
    // Both table values are dollars per unit, so the quotient is units of `to` for one unit of
    // `from`: EUR to GBP is 1.085 / 1.292, about 0.84.
    return f->second / t->second;
}

YahooFinanceCurrencyService YahooFinanceCurrencyService::fromScope() {
    auto& scope = appScope();
    return YahooFinanceCurrencyService(scope.read(httpClientProvider), scope.read(serviceEndpointsProvider).quoteBaseUrl);
}

Task<std::optional<ExchangeRate>> YahooFinanceCurrencyService::getExchangeRate(std::string from, std::string to) {
    from = upper(std::move(from));
    to = upper(std::move(to));
    if (from == to) co_return ExchangeRate{1.0, true};
    // Codes go into the address: anything but three letters is never sent.
    if (!isCurrencyCode(from) || !isCurrencyCode(to)) co_return std::nullopt;
    // The key has a direction: "eur" and "usd" give EUR_USD, which does not serve USD_EUR.
    const std::string key = from + "_" + to;
    if (const auto cached = liveRateCache().find(key); cached != liveRateCache().end())
        co_return ExchangeRate{cached->second, true};

    const std::string symbol = from + to + "=X";
    RequestOptions options;
    options.timeoutMs = kQuoteTimeoutMs;
    options.maxBodyBytes = std::size_t(1) << 20;
    HttpHeaders headers{{"User-Agent", kQuoteUserAgent}};
    std::optional<std::string> failure;
    std::optional<double> price;
    // A failure is kept as text and handled after the block, where both outcomes meet the same
    // fallback. A status other than 200 sets neither price nor failure, so it falls back without a
    // log line.
    try {
        Task<HttpResponse> request =
            http_.get(baseUrl_ + "/v8/finance/chart/" + symbol + "?interval=1d&range=1d", std::move(headers), options);
        const HttpResponse response = co_await std::move(request);
        if (response.status == 200) price = chartPrice(response.body);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (price) {
        liveRateCache()[key] = *price;
        logLine(kTag, "Fetched live rate " + symbol + ": " + format::formatShortest(*price));
        co_return ExchangeRate{*price, true};
    }
    if (failure) logLine(kTag, "Yahoo query note (" + from + " -> " + to + "): " + *failure + ". Using offline rates.");
    if (const auto offline = offlineRate(from, to)) co_return ExchangeRate{*offline, false};
    co_return std::nullopt;
}

}  // namespace kebro::intake
