// Quotes from a loopback fake of the quote service, the offline rates, and the converter's state:
// its amounts, formats and the rule that the latest conversion is the one shown.
#include "intake/currency_converter_model.h"

#include <gtest/gtest.h>

#include <memory>

#include "intake/currency_service.h"
#include "platform/async/sleep.h"
#include "platform/log.h"
#include "support/https_fake.h"
#include "support/test_env.h"

namespace kebro::intake {
namespace {

using test::FakeRoute;

// The price is pasted in as raw JSON, so a test can pass a number, a negative one or quoted text.
std::string chart(const std::string& price) {
    return R"({"chart":{"result":[{"meta":{"currency":"EUR","regularMarketPrice":)" + price + R"(}}],"error":null}})";
}

// Runs the real service and HTTP client against a local HTTPS server. A path without a route
// answers 404, so a test that routes nothing sees only the offline rates.
class QuoteTest : public ::testing::Test {
protected:
    QuoteTest() {
        fake.trust(client);
        // The cache is static and shared by all tests in the process. A rate left by an earlier
        // test would be returned here without a request.
        YahooFinanceCurrencyService::liveRateCache().clear();
    }
    std::optional<ExchangeRate> rate(const std::string& from, const std::string& to) {
        return runSync(service.getExchangeRate(from, to));
    }

    // The fake comes first because members are built in this order and the service takes its
    // address from it.
    test::HttpsFake fake;
    HttpClient client;
    YahooFinanceCurrencyService service{client, fake.baseUrl()};
};

TEST_F(QuoteTest, OfflineRatesAndTheirFormats) {
    // Nothing routed: every quote answers 404, which falls back silently.
    LogCapture log;
    struct Case {
        const char* from;
        const char* to;
        std::optional<double> rate;
        const char* value;  // of 100.00
        const char* line;
    };
    // The offline rates hold what one unit is worth in dollars, and a pair is the quotient of the
    // two: 1 USD in EUR is 1 / 1.085, and pounds to Canadian dollars is 1.292 / 0.728 = 1.7747.
    // CHF has no offline rate, so there is no result. Yen amounts are rounded to whole units,
    // 15384.6 to 15,385, but the rate line keeps four decimals.
    const Case cases[] = {
        {"USD", "EUR", 1 / 1.085, "€92.1659", "Rate: 1 USD = 0.9217 EUR"},
        {"USD", "JPY", 1 / 0.0065, "¥15,385", "Rate: 1 USD = 153.8462 JPY"},
        {"gbp", "cad", 1.292 / 0.728, "$177.4725", "Rate: 1 GBP = 1.7747 CAD"},
        {"USD", "CHF", std::nullopt, nullptr, nullptr},
        {"usd", "USD", 1.0, "$100.0000", "Rate: 1 USD = 1.0000 USD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + "->" + c.to);
        const auto r = rate(c.from, c.to);
        ASSERT_EQ(r.has_value(), c.rate.has_value());
        if (!r) continue;
        EXPECT_DOUBLE_EQ(r->rate, *c.rate);
        // The service takes codes in either case, but the formatters are given upper case here.
        const std::string to = c.to == std::string("cad") ? "CAD" : c.to;
        const std::string from = c.from == std::string("gbp") ? "GBP" : c.from == std::string("usd") ? "USD" : c.from;
        EXPECT_EQ(formatConvertedValue(100.0 * r->rate, to), c.value);
        EXPECT_EQ(rateLine(from, r->rate, to), c.line);
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(YahooFinanceCurrencyService::liveRateCache().empty()) << "offline rates are not kept";
    // The minus goes before the currency sign. An amount that rounds to zero, as in the next line,
    // loses its minus.
    EXPECT_EQ(formatConvertedValue(-1234567.5, "USD"), "-$1,234,567.5000");
    EXPECT_EQ(formatConvertedValue(-0.00001, "EUR"), "€0.0000");
}

TEST_F(QuoteTest, LiveRatesAreAskedOncePerPair) {
    fake.route("/v8/finance/chart/USDEUR=X", FakeRoute{200, {}, chart("0.9")});
    fake.route("/v8/finance/chart/EURUSD=X", FakeRoute{200, {}, chart("1.11")});
    LogCapture log;
    // The three lookups make two requests: the second is answered from the cache, where usd and
    // USD share the key USD_EUR. The opposite direction is asked for on its own, not worked out: 1
    // / 0.9 would be 1.1111, not 1.11.
    EXPECT_DOUBLE_EQ(rate("usd", "eur")->rate, 0.9);
    EXPECT_TRUE(rate("USD", "EUR")->live);
    EXPECT_DOUBLE_EQ(rate("EUR", "USD")->rate, 1.11);
    ASSERT_EQ(fake.requests().size(), 2u);
    const ServerRequest& first = fake.requests()[0];
    EXPECT_EQ(first.query, "interval=1d&range=1d");
    bool agent = false;
    for (const auto& [name, value] : first.headers) agent = agent || (name == "User-Agent" && value == kQuoteUserAgent);
    EXPECT_TRUE(agent);
    EXPECT_TRUE(log.contains("[YahooFinanceCurrencyService] Fetched live rate USDEUR=X: 0.9"));
    EXPECT_EQ(YahooFinanceCurrencyService::liveRateCache().at("USD_EUR"), 0.9);

    // The same code on both sides asks nobody; a code that is not three letters never reaches the address.
    EXPECT_DOUBLE_EQ(rate("eur", "EUR")->rate, 1.0);
    EXPECT_EQ(rate("US$", "EUR"), std::nullopt);
    EXPECT_EQ(rate("USD", "EURO"), std::nullopt);
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(QuoteTest, UnusableAnswersFallBackAndAreAskedAgain) {
    struct Case {
        const char* name;
        FakeRoute route;
        bool noted;
    };
    // The flag says whether a note is logged. An answer without a result and an error status fall
    // back silently; a malformed body, an unusable price or a late answer is noted.
    const Case cases[] = {
        {"empty result", {200, {}, R"({"chart":{"result":[],"error":null}})"}, false},
        {"no result", {200, {}, R"({"chart":{"error":{"code":"Not Found"}}})"}, false},
        {"500", {500, {}, "busy"}, false},
        {"not JSON", {200, {}, "<html>"}, true},
        {"no chart", {200, {}, "{}"}, true},
        {"price as text", {200, {}, chart("\"0.9\"")}, true},
        {"zero price", {200, {}, chart("0")}, true},
        {"negative price", {200, {}, chart("-2")}, true},
        {"slow", {200, {}, chart("0.9"), 0, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the route for the same pair each round. This works only because a fallback is
        // not cached; otherwise the later rounds would never reach the server.
        fake.route("/v8/finance/chart/USDGBP=X", c.route);
        LogCapture log;
        const auto r = rate("USD", "GBP");
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->live);
        EXPECT_DOUBLE_EQ(r->rate, 1 / 1.292);
        EXPECT_EQ(log.containsSubstring("[YahooFinanceCurrencyService] Yahoo query note (USD -> GBP): "), c.noted);
        if (c.noted) {
            EXPECT_TRUE(log.lines().back().ends_with(". Using offline rates."));
        }
    }
    // Once the service answers again, its rate is used.
    fake.route("/v8/finance/chart/USDGBP=X", FakeRoute{200, {}, chart("0.75")});
    // The offline rate would be 1 / 1.292, about 0.774, so 0.75 can only come from the new answer.
    EXPECT_DOUBLE_EQ(rate("USD", "GBP")->rate, 0.75);
}

// A rate source whose first answer waits until the test lets it go.
struct HeldRates {
    bool release = false;
    int calls = 0;
    int finished = 0;
};

// Takes the shared pointer by value, so the coroutine keeps the state alive while it waits. The
// currencies are ignored.
Task<std::optional<ExchangeRate>> heldRate(std::shared_ptr<HeldRates> held, std::string, std::string) {
    // The number is taken before any waiting, so each call still knows its place when it resumes.
    const int call = ++held->calls;
    // Only the first call waits, checking the flag between short sleeps so that the main loop
    // keeps running.
    if (call == 1)
        while (!held->release) co_await sleepMs(5);
    ++held->finished;
    co_return ExchangeRate{call == 1 ? 0.5 : 0.8, true};
}

TEST(CurrencyConverterState, OnlyTheLatestConversionShows) {
    auto held = std::make_shared<HeldRates>();
    auto state = std::make_shared<CurrencyConverterPanelState>(
        [held](std::string from, std::string to) { return heldRate(held, std::move(from), std::move(to)); });
    // Runs as far as the held rate and stays there, so the state is loading and this conversion is
    // the first call.
    start(convertCurrencyAmount(state), "test");
    EXPECT_TRUE(state->isLoading());
    state->setAmountText("200");
    // The second conversion overtakes the first and completes: 200 at 0.8 is 160.
    runSync(convertCurrencyAmount(state));
    EXPECT_FALSE(state->isLoading());
    EXPECT_DOUBLE_EQ(*state->convertedValue(), 160.0);
    // Lets the first conversion finish with its rate of 0.5, which would replace both values below
    // if it were still accepted.
    held->release = true;
    ASSERT_TRUE(test::runLoopUntil([&] { return held->finished == 2; }));
    EXPECT_DOUBLE_EQ(*state->convertedValue(), 160.0) << "the late answer of the first amount is dropped";
    EXPECT_DOUBLE_EQ(*state->rate(), 0.8);

    // Amounts are read without the locale; what is no number converts as 0.
    for (const auto& [text, value] : std::vector<std::pair<std::string, double>>{{"abc", 0}, {"1,000", 0}, {" 2.5 ", 2}}) {
        // Every later call gives 0.8, so 2.5 converts to 2. Blanks around a number are accepted,
        // but a grouping comma makes it no number, so "1,000" gives 0 and not 1.
        state->setAmountText(text);
        runSync(convertCurrencyAmount(state));
        EXPECT_DOUBLE_EQ(*state->convertedValue(), value) << text;
    }
    // The pair starts as USD to EUR, as the swapped result shows.
    state->swapCurrencies();
    EXPECT_EQ(state->fromCurrency(), "EUR");
    EXPECT_EQ(state->toCurrency(), "USD");
}

TEST(CurrencyConverterState, ChooserEntries) {
    const auto items = buildCurrencyItems();
    ASSERT_EQ(items.size(), 40u);
    EXPECT_EQ(items.front().second, "AED (د.إ) - UAE Dirham");
    EXPECT_EQ(items[12], (std::pair<std::string, std::string>{"EUR", "EUR (€) - Euro"}));
    // Strictly less, so this checks both the order by code and that no code appears twice.
    for (std::size_t i = 1; i < items.size(); ++i) EXPECT_LT(items[i - 1].first, items[i].first);
}

}  // namespace
}  // namespace kebro::intake
