#pragma once
// The statements of an OFX file: which account and currency each bank or card statement is for,
// and whether the file holds any. A file may carry several statements (two accounts, one in CAD
// and one in USD); every row keeps the statement it came from, so that the staging dialog can show
// it and link it to the right account.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/ofx_text.h"

namespace kebro::intake {

inline constexpr const char* kNoBankTransactionsText = "This file holds no bank or card transactions";

// A statement found in the text and the span of the text it covers, [begin, end).
struct OfxStatementSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    OfxStatementInfo info;
};

// The bank and card statements of an OFX text, SGML or XML, in text order. A linear scan.
std::vector<OfxStatementSpan> findOfxStatements(std::string_view text);

// The account and currency of a statement from the text of its aggregate (what lies before its
// transaction list is enough).
OfxStatementInfo readOfxStatementInfo(std::string_view statement);

// An OFX answer that carries other messages (investment statements, account information,
// intrabank transfers...) but no bank or card statement: nothing in it is for the books.
bool holdsOnlyOtherOfxMessages(std::string_view text);

// "5550001 · USD", or what of the two is known.
std::string statementLabel(const std::optional<std::string>& account, const std::optional<std::string>& currency);

}  // namespace kebro::intake
