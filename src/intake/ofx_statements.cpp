/*
 * Finds the bank and card statements inside OFX text by scanning for tags without regard to ASCII
 * case, so unclosed or badly nested text still divides into spans. One path cuts the text into
 * statement spans and reads account and currency from each; the other explains text that has
 * nothing to import, either because it carries other kinds of messages or because the bank
 * answered with an error status. Both work on the text alone and keep no state between calls.
 */
#include "intake/ofx_statements.h"

#include <algorithm>

#include "intake/ofx_text.h"
#include "platform/text.h"

namespace kebro::intake {
namespace {

constexpr std::string_view kStatementNames[] = {"STMTRS", "CCSTMTRS"};

// The next opening tag of a statement at or after `from`: its position and name, npos when none.
std::pair<std::size_t, std::string_view> nextStatement(std::string_view text, std::size_t from) {
    // npos is the largest position, so a name that is not found never replaces one that is, and
    // two misses leave npos as the answer.
    std::pair<std::size_t, std::string_view> best{std::string_view::npos, {}};
    for (std::string_view name : kStatementNames) {
        const std::string open = "<" + std::string(name) + ">";
        const std::size_t at = findIgnoringAsciiCase(text, open, from);
        if (at < best.first) best = {at, name};
    }
    return best;
}

}  // namespace

// Only the part before the transaction list is searched, because a transaction can carry an ACCTID
// of its own, such as that of a transfer's other account. Without a list, `list` is npos and the
// whole statement is searched.
OfxStatementInfo readOfxStatementInfo(std::string_view statement) {
    const std::size_t list = findIgnoringAsciiCase(statement, "<BANKTRANLIST>");
    const std::string_view head = statement.substr(0, list);
    OfxStatementInfo info;
    info.currency = readOfxTagValue(head, "CURDEF");
    info.account = readOfxTagValue(head, "ACCTID");
    return info;
}

// Spans are half-open, in text order, and do not overlap. In "<STMTRS>a<STMTRS>b</STMTRS>" the
// first close tag found ends at 27, but the second opening at 9 cuts the first span to 0-9; the
// second is then 9-27.
std::vector<OfxStatementSpan> findOfxStatements(std::string_view text) {
    std::vector<OfxStatementSpan> out;
    std::size_t from = 0;
    while (true) {
        const auto [at, name] = nextStatement(text, from);
        if (at == std::string_view::npos) break;
        const std::string close = "</" + std::string(name) + ">";
        std::size_t end = findIgnoringAsciiCase(text, close, at);
        end = end == std::string_view::npos ? text.size() : end + close.size();
        // A statement left open ends where the next begins.
        end = std::min(end, nextStatement(text, at + 1).first);
        out.push_back({at, end, readOfxStatementInfo(text.substr(at, end - at))});
        // `end` is always past `at`, so each pass moves forward and the loop ends.
        from = end;
    }
    return out;
}

// True only for OFX text with no statement and no transaction list, but with an opening message
// set tag other than the sign-on's. A file holding just a sign-on gives false.
bool holdsOnlyOtherOfxMessages(std::string_view text) {
    if (findIgnoringAsciiCase(text, "<OFX") == std::string_view::npos) return false;
    if (nextStatement(text, 0).first != std::string_view::npos) return false;
    if (findIgnoringAsciiCase(text, "<BANKTRANLIST>") != std::string_view::npos) return false;
    // Any message set answer besides the sign-on ("<INVSTMTMSGSRSV1>", "<BANKMSGSRSV1>"...).
    for (std::size_t at = findIgnoringAsciiCase(text, "MSGSRSV"); at != std::string_view::npos;
         at = findIgnoringAsciiCase(text, "MSGSRSV", at + 7)) {
        // Steps back to the tag's "<" to get the prefix: "<BANKMSGSRSV1>" gives "BANK", which
        // counts, and "<SIGNONMSGSRSV1>" gives "SIGNON", which does not. Closing tags are skipped.
        const std::size_t lt = text.rfind('<', at);
        if (lt == std::string_view::npos || lt + 1 >= text.size() || text[lt + 1] == '/') continue;
        if (!equalsIgnoringAsciiCase(text.substr(lt + 1, at - lt - 1), "SIGNON")) return true;
    }
    return false;
}

std::optional<std::string> otherOfxMessagesRefusal(std::string_view text) {
    if (!holdsOnlyOtherOfxMessages(text)) return std::nullopt;
    if (findIgnoringAsciiCase(text, "<INVSTMTMSGSRS") != std::string_view::npos) return kInvestmentStatementText;
    return kNoBankTransactionsText;
}

// A wrapper without a STATUS adds nothing and does not count towards `most`, so a limit of 1 gives
// the first status found, not necessarily that of the first wrapper.
std::vector<OfxStatus> readOfxStatuses(std::string_view body, std::string_view wrapper, std::size_t most) {
    std::vector<OfxStatus> out;
    const std::string open = "<" + std::string(wrapper) + ">";
    const std::string close = "</" + std::string(wrapper) + ">";
    for (std::size_t at = findIgnoringAsciiCase(body, open); at != std::string_view::npos && out.size() < most;) {
        const std::size_t start = at + open.size();
        std::size_t end = findIgnoringAsciiCase(body, close, start);
        // A wrapper left open ends where the next one begins.
        const std::size_t next = findIgnoringAsciiCase(body, open, start);
        // With neither a close nor another opening, `end` becomes npos: the wrapper runs to the
        // end of the body and the loop stops after it.
        if (end == std::string_view::npos || (next != std::string_view::npos && next < end)) end = next;
        const std::string_view inside = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::size_t status = findIgnoringAsciiCase(inside, "<STATUS>");
        if (status != std::string_view::npos) {
            std::string_view block = inside.substr(status + 8);
            const std::size_t statusEnd = findIgnoringAsciiCase(block, "</STATUS>");
            if (statusEnd != std::string_view::npos) block = block.substr(0, statusEnd);
            OfxStatus s;
            // A status without a code is no success: it reads as the code it does not give.
            s.code = readOfxTagValue(block, "CODE").value_or("(none)");
            s.severity = readOfxTagValue(block, "SEVERITY");
            s.message = readOfxTagValue(block, "MESSAGE");
            out.push_back(std::move(s));
        }
        at = end == std::string_view::npos ? end : findIgnoringAsciiCase(body, open, end);
    }
    return out;
}

std::optional<OfxStatus> readOfxStatus(std::string_view body, std::string_view wrapper) {
    auto statuses = readOfxStatuses(body, wrapper, 1);
    if (statuses.empty()) return std::nullopt;
    return std::move(statuses.front());
}

// Code "0" is success whatever the severity. Any other code, "(none)" included, is an error when
// the severity is missing or reads "error" after trimming and lowering; a severity such as WARN or
// INFO is not.
bool isOfxError(const OfxStatus& status) {
    if (status.code == "0") return false;
    return !status.severity || text::lowerCase(text::trimWhitespace(*status.severity)) == "error";
}

// The sign-on is checked first, then bank requests, then card requests, and the first error found
// is the one told.
std::optional<std::string> ofxFailureOf(std::string_view text) {
    if (findIgnoringAsciiCase(text, "<OFX") == std::string_view::npos) return std::nullopt;
    const auto told = [](const char* what, const OfxStatus& status) {
        return std::string("The bank's answer in this file is ") + what + " (status code " + status.code +
               (status.message ? ": " + *status.message : std::string()) + "); it holds no statement to import.";
    };
    if (const auto signon = readOfxStatus(text, "SONRS"); signon && isOfxError(*signon))
        return told("a failed sign-on", *signon);
    for (std::string_view wrapper : {std::string_view("STMTTRNRS"), std::string_view("CCSTMTTRNRS")})
        for (const OfxStatus& status : readOfxStatuses(text, wrapper))
            if (isOfxError(status)) return told("a failed statement request", status);
    return std::nullopt;
}

// With one of the two missing the label is the other alone, without the separator; with both
// missing it is empty.
std::string statementLabel(const std::optional<std::string>& account, const std::optional<std::string>& currency) {
    if (account && currency) return *account + " \u00b7 " + *currency;
    return account.value_or(currency.value_or(""));
}

}  // namespace kebro::intake
