#pragma once
// One table of amount texts that every statement reader must read alike: the decimal mark decided
// per value, grouping by threes, the ways banks write a sign, and what must never be rounded.
#include <cstdint>
#include <optional>
#include <vector>

namespace kebro::intake::test {

struct AmountCase {
    const char* text;
    // None: the amount is unreadable.
    std::optional<std::int64_t> cents;
};

inline const std::vector<AmountCase> kAmountCases{
    {"1234.56", 123456},
    {"-12,50", -1250},
    {"-1006,60", -100660},
    {"12,5", 1250},
    {"-3.00", -300},
    {"1,234.56", 123456},
    {"1.234,56", 123456},
    {"1 234,56", 123456},
    {"-1 234.56", -123456},
    {"1'234.56", 123456},
    {"1.234.567,89", 123456789},
    {"1,234", 123400},
    {"$-12", -1200},
    {"\xE2\x82\xAC 1.234,56", 123456},
    {"(12.00)", -1200},
    {"12.00-", -1200},
    {"12.00 CR", 1200},
    {"12.00 DR", -1200},
    {"+7", 700},
    {"1.23456", std::nullopt},
    {"0.125", std::nullopt},
    {"-0.005", std::nullopt},
    {"1,234.567", std::nullopt},
    {"1.234.56", std::nullopt},
    {"1,23,456", std::nullopt},
    {"1,234 567.00", std::nullopt},
    {"1e2", std::nullopt},
    {"abc", std::nullopt},
};

// OFX amounts, which carry no grouping: the one mark is the decimal mark, and digits past the cents
// must be zeros.
inline const std::vector<AmountCase> kOfxAmountCases{
    {"-12.500", -1250}, {"1.000", 100}, {"12,345", std::nullopt},
    {"0.125", std::nullopt}, {"-12,50", -1250}, {"1234.56", 123456},
};

}  // namespace kebro::intake::test
