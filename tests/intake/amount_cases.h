#pragma once
// One table of amount texts that every statement reader must read alike: the decimal mark a value
// shows by itself, grouping by threes, the ways banks write a sign, and what must never be rounded;
// and the files whose amounts decide what a value that may be read either way means.
#include <cstdint>
#include <optional>
#include <vector>

#include "intake/statement_fields.h"

namespace kebro::intake::test {

struct AmountCase {
    const char* text;
    // None: the amount is unreadable.
    std::optional<std::int64_t> cents;
    // Why it is unreadable, where a reader says more than that it is no amount.
    AmountFault fault = AmountFault::none;
    // OFX writes no grouping: the OFX readers refuse this text of several marks.
    bool severalMarks = false;
};

inline const std::vector<AmountCase> kAmountCases{
    {"1234.56", 123456},
    {"-12,50", -1250},
    {"-1006,60", -100660},
    {"12,5", 1250},
    {"-3.00", -300},
    {"1,234.56", 123456, AmountFault::none, true},
    {"1.234,56", 123456, AmountFault::none, true},
    {"1 234,56", 123456},
    {"-1 234.56", -123456},
    {"1'234.56", 123456},
    {"1.234.567,89", 123456789, AmountFault::none, true},
    // One mark and three digits, in a file whose amounts show both marks: not guessed.
    {"1,234", std::nullopt},
    {"$-12", -1200},
    {"\xE2\x82\xAC 1.234,56", 123456, AmountFault::none, true},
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
    {"-12.500", -1250},
    {"1.000", 100},
    {"12,345", std::nullopt, AmountFault::pastCents},
    {"0.125", std::nullopt, AmountFault::pastCents},
    {"-12,50", -1250},
    {"1234.56", 123456},
    {"1.000.000", std::nullopt, AmountFault::severalMarks},
    {"-1,234.56", std::nullopt, AmountFault::severalMarks},
};

// The amounts of one CSV or QIF file. A value with one "." or "," followed by three digits takes
// the decimal mark the file's other amounts show; as a decimal mark, its third digit must be a zero.
struct FileAmountCase {
    const char* what;
    std::vector<AmountCase> amounts;
};

inline const std::vector<FileAmountCase> kFileAmountCases{
    {"a point before the cents elsewhere",
     {{"-12.345", std::nullopt, AmountFault::pastCents}, {"-1.50", -150}, {"1.500", 150}}},
    {"three decimals and nothing else", {{"-12.345", std::nullopt, AmountFault::ambiguous}}},
    {"one thousand or one, and nothing else", {{"1.000", std::nullopt, AmountFault::ambiguous}}},
    {"a comma before the cents elsewhere", {{"1.000", 100000}, {"12,50", 1250}}},
    {"a point shown by a grouped value", {{"1,000", 100000}, {"1,234.56", 123456}}},
    {"commas grouping elsewhere", {{"2,500", 250000}, {"1,000,000", 100000000}}},
    {"both marks before cents", {{"1.000", std::nullopt, AmountFault::ambiguous}, {"1,5", 150}, {"2.25", 225}}},
};

}  // namespace kebro::intake::test
