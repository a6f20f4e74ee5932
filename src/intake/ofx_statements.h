#pragma once
// The statements of an OFX file: which account and currency each bank or card statement is for,
// and whether the file holds any. A file may carry several statements (two accounts, one in CAD
// and one in USD); every row keeps the statement it came from, so that the staging dialog can show
// it and link it to the right account.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/ofx_text.h"

namespace kebro::intake {

inline constexpr const char* kNoBankTransactionsText = "This file holds no bank or card transactions";
inline constexpr const char* kInvestmentStatementText =
    "This file is an investment statement, which this import does not read: it takes the transactions of bank "
    "and card accounts. Nothing was imported; import the statement of a bank or card account instead.";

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
// Why such an answer is refused: an investment statement is named as one; any other answer
// holds no bank or card transactions. None when the text holds a bank or card statement.
std::optional<std::string> otherOfxMessagesRefusal(std::string_view text);

// The STATUS aggregate of one OFX response wrapper (SONRS, STMTTRNRS...): its CODE, SEVERITY and
// MESSAGE as the tag reader reads them, in SGML (leaf tags left open) and in XML.
struct OfxStatus {
    // "(none)" for a status without a code: it is no success.
    std::string code;
    std::optional<std::string> severity;
    std::optional<std::string> message;
};

// The status of each `wrapper` in the answer, in order; a wrapper without a STATUS has none. A
// linear scan: an answer of any size is read in one pass.
std::vector<OfxStatus> readOfxStatuses(std::string_view body, std::string_view wrapper, std::size_t most = SIZE_MAX);
std::optional<OfxStatus> readOfxStatus(std::string_view body, std::string_view wrapper);

// A failure: a code other than 0 with severity ERROR or without a severity. An INFO or WARN
// status (1, "client is up to date") is none.
bool isOfxError(const OfxStatus& status);

// What an OFX text says of its own failure, when its sign-on or a statement's status is an error:
// "The bank's answer in this file is a failed sign-on (status code 15500: ...)". None otherwise.
std::optional<std::string> ofxFailureOf(std::string_view text);

// "5550001 · USD", or what of the two is known.
std::string statementLabel(const std::optional<std::string>& account, const std::optional<std::string>& currency);

}  // namespace kebro::intake
