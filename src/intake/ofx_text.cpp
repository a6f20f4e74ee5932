/*
 * Reads OFX text with hand-written scanners that work on views of the caller's text. One path cuts
 * the text into transaction blocks, whose tags are then read one at a time with the value trimmed
 * and its entities decoded. The blocks are views, so the text must outlive them, while tag values
 * are copies. The other path rewrites SGML as XML in pieces, with the position kept in the
 * normalizer between calls. The cache of compiled tag patterns is the only state that calls share,
 * and a mutex guards it.
 */
#include "intake/ofx_text.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <array>
#include <unordered_map>

#include "platform/regex.h"
#include "platform/text.h"

namespace kebro::intake {
namespace {

// Only A to Z change. Bytes of multi-byte UTF-8 characters pass as they are, and the locale plays
// no part.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// What "\s" matches in the patterns: the ASCII blanks, vertical tab included.
bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `at` is compared with the size first, because the unsigned subtraction would wrap round for a
// position past the end.
bool startsWithIgnoringAsciiCase(std::string_view text, std::size_t at, std::string_view prefix) {
    return at <= text.size() && text.size() - at >= prefix.size() &&
           equalsIgnoringAsciiCase(text.substr(at, prefix.size()), prefix);
}

// The value of the tag pattern from the first "<tag>" on, for names that hold no pattern syntax.
std::optional<std::string> scanTagValue(std::string_view text, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::size_t at = findIgnoringAsciiCase(text, open);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + open.size();
    const std::string close = "</" + std::string(tag) + ">";
    std::size_t end = start;
    // A foreign tag does not stop the scan: "<NAME>Shop<MEMO>x" gives "Shop<MEMO>x" here, and
    // readOfxTagValue cuts it down to "Shop" afterwards.
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && !startsWithIgnoringAsciiCase(text, end, close))
        ++end;
    return std::string(text.substr(start, end - start));
}

// Names with pattern syntax in them go through the pattern itself, compiled once per name.
std::optional<std::string> regexTagValue(std::string_view text, std::string_view tag) {
    // The lock covers the lookup and the compilation only. Each caller takes its own shared
    // pointer to the pattern, so searches run outside the lock.
    static std::mutex lock;
    static std::unordered_map<std::string, std::shared_ptr<const Regex>> cache;
    std::shared_ptr<const Regex> pattern;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto& slot = cache[std::string(tag)];
        // If compiling throws, the slot stays empty and the next call with this name tries again.
        if (!slot) {
            const std::string source = "<" + std::string(tag) + ">(.*?)(?:</" + std::string(tag) + ">|[\r\n]|$)";
            slot = std::make_shared<const Regex>(source, RegexOptions{.caseInsensitive = true});
        }
        pattern = slot;
    }
    auto match = pattern->find(text);
    if (!match) return std::nullopt;
    return match->group(1).value_or("");
}

// Written in upper case but compared without regard to case. Each name must be followed directly
// by ">", so the order of the list does not matter.
constexpr std::array<std::string_view, 6> kTagBlockNames{"STMTTRN", "TRANSACTION", "TXN", "RECORD", "BANKTRAN", "ENTRY"};

// The length of "<NAME>" for a block opening tag at `at`, or 0.
std::size_t blockOpenLength(std::string_view text, std::size_t at) {
    for (std::string_view name : kTagBlockNames) {
        const std::size_t len = name.size() + 2;
        // The caller guarantees that `at` lies inside the text and on a "<", which is not checked
        // here. Testing for ">" at the expected place rules out most names before the letters are
        // compared: "<TXN>" needs it at offset 4 and answers 5.
        if (text.size() - at < len || text[at + len - 1] != '>') continue;
        if (equalsIgnoringAsciiCase(text.substr(at + 1, name.size()), name)) return len;
    }
    return 0;
}

// A block ends at a further opening tag as well as at a closing one, since SGML may leave the
// block open. `at` must lie inside the text.
bool endsBlockAt(std::string_view text, std::size_t at) {
    if (text[at] != '<') return false;
    if (blockOpenLength(text, at) != 0) return true;
    if (at + 1 < text.size() && text[at + 1] == '/') {
        for (std::string_view name : kTagBlockNames) {
            const std::size_t len = name.size() + 3;
            if (text.size() - at >= len && text[at + len - 1] == '>' &&
                equalsIgnoringAsciiCase(text.substr(at + 2, name.size()), name))
                return true;
        }
        for (std::string_view list : {std::string_view("</BANKTRANLIST>"), std::string_view("</POSTRANLIST>")}) {
            if (text.size() - at >= list.size() && equalsIgnoringAsciiCase(text.substr(at, list.size()), list))
                return true;
        }
    }
    return false;
}

// The end of a comment, character data section or processing instruction opening at `lt`; 0 when
// none opens there. One left open runs to the end of the text.
std::size_t verbatimSectionEnd(std::string_view text, std::size_t lt) {
    const auto through = [&](std::string_view open, std::string_view close) -> std::size_t {
        if (text.substr(lt, open.size()) != open) return 0;
        // The search starts behind the opening mark, so that "<!-->" is not closed by its own
        // dashes.
        const std::size_t end = text.find(close, lt + open.size());
        return end == std::string_view::npos ? text.size() : end + close.size();
    };
    if (const std::size_t end = through("<!--", "-->")) return end;
    if (const std::size_t end = through("<![CDATA[", "]]>")) return end;
    return through("<?", "?>");
}

}  // namespace

std::vector<std::string_view> findOfxTransactionBlocks(std::string_view text) {
    std::vector<std::string_view> blocks;
    std::size_t at = text.find('<');
    while (at != std::string_view::npos) {
        const std::size_t openLength = blockOpenLength(text, at);
        if (openLength == 0) {
            at = text.find('<', at + 1);
            continue;
        }
        const std::size_t start = at + openLength;
        // Leaf tags inside the block also start with "<"; they are stepped over until a block tag
        // or a list end turns up.
        std::size_t end = text.find('<', start);
        while (end != std::string_view::npos && !endsBlockAt(text, end)) end = text.find('<', end + 1);
        if (end == std::string_view::npos) end = text.size();
        blocks.push_back(text.substr(start, end - start));
        // The scan goes on at the tag that ended the block, not behind it, because that tag may
        // open the next one: "<TXN>a<TXN>b" gives "a" and "b".
        at = end < text.size() ? end : std::string_view::npos;
    }
    return blocks;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

std::size_t findIgnoringAsciiCase(std::string_view text, std::string_view needle, std::size_t from) {
    // An empty needle is found at `from` itself, as long as that is not past the end; this also
    // keeps needle[0] below valid.
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    const char first = asciiLower(needle[0]);
    const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
    // Written as a sum, so that a needle longer than the text ends the loop at once instead of
    // wrapping round.
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (text[i] != first && text[i] != firstUpper) continue;
        if (equalsIgnoringAsciiCase(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

std::optional<std::string> readOfxTagValue(std::string_view text, std::string_view tag) {
    bool plain = !tag.empty();
    // One character outside letters, digits and "_" sends the name to the pattern, as does an
    // empty name.
    for (char c : tag) plain = plain && isNameChar(c);
    std::optional<std::string> raw = plain ? scanTagValue(text, tag) : regexTagValue(text, tag);
    if (!raw) return std::nullopt;
    std::string value = text::trimWhitespace(*raw);
    if (const auto lt = value.find('<'); lt != std::string::npos) value = text::trimWhitespace(value.substr(0, lt));
    if (value.empty()) return std::nullopt;
    // Entities are decoded last, after the cut at "<", so that a "&lt;" in the value does not
    // shorten it: "A &lt; B" comes back as "A < B".
    return decodeXmlEntities(value);
}

std::string decodeXmlEntities(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
    std::string out(text);
    // The order shows in the result: "&amp;lt;" becomes "&lt;" in the first round and "<" in the
    // second.
    for (const auto& [entity, plain] : kEntities) {
        if (out.find(entity) == std::string::npos) continue;
        std::string next;
        next.reserve(out.size());
        std::size_t at = 0;
        // Replaced text is not searched again within a round, so "&amp;amp;" becomes "&amp;" and
        // not "&".
        for (std::size_t hit; (hit = out.find(entity, at)) != std::string::npos; at = hit + entity.size()) {
            next.append(out, at, hit - at);
            next.append(plain);
        }
        next.append(out, at, std::string::npos);
        out = std::move(next);
    }
    return out;
}

// Without such a tag the whole input is kept. `src_` stays a view, so nothing is copied here.
OfxXmlNormalizer::OfxXmlNormalizer(std::string_view input) : src_(input) {
    // "<OFX.*?>": the first "<OFX" whose line holds a ">" after it.
    for (std::size_t at = findIgnoringAsciiCase(input, "<OFX"); at != std::string_view::npos;
         at = findIgnoringAsciiCase(input, "<OFX", at + 1)) {
        std::size_t p = at + 4;
        while (p < input.size() && input[p] != '>' && input[p] != '\r' && input[p] != '\n') ++p;
        if (p < input.size() && input[p] == '>') {
            src_ = input.substr(at);
            break;
        }
    }
    // Looked for from the end, where a file closes it.
    closeOfx_ = true;
    // The loop stops at the first hit from the end, so a text that closes its root there costs a
    // few comparisons; one that lacks the tag is walked through once.
    for (std::size_t at = src_.size(); at >= 6 && closeOfx_; --at)
        closeOfx_ = !(src_[at - 6] == '<' && equalsIgnoringAsciiCase(src_.substr(at - 6, 6), "</OFX>"));
}

// Copies [from, to) of the source in runs that end behind each "&": "A&B &amp; C" becomes "A&amp;B
// &amp; C". An entity already written out is not escaped twice.
void OfxXmlNormalizer::appendEscaped(std::string& out, std::size_t from, std::size_t to) const {
    // Stray "&" escaped: "&(?!(amp|lt|gt|quot|apos);)", case-sensitive.
    while (from < to) {
        const std::size_t found = src_.substr(from, to - from).find('&');
        if (found == std::string_view::npos) {
            out.append(src_.substr(from, to - from));
            return;
        }
        const std::size_t amp = from + found;
        out.append(src_.substr(from, amp + 1 - from));
        const std::string_view rest = src_.substr(amp + 1);
        if (!(rest.starts_with("amp;") || rest.starts_with("lt;") || rest.starts_with("gt;") ||
              rest.starts_with("quot;") || rest.starts_with("apos;")))
            out.append("amp;");
        from = amp + 1;
    }
}

// The size is checked between steps only, so a piece can run past `atLeast` but does not stop
// inside a leaf that is being closed. A caller that loops until the answer is false must ask for
// at least 1 byte, or nothing moves on.
bool OfxXmlNormalizer::appendNext(std::string& out, std::size_t atLeast) {
    // Leaf tags closed: "<([A-Za-z0-9_]+)>([^<]+?)(?=\s*<|\s*$)", except where the file closes
    // them itself (OFX 2 is XML, and OFX 1 allows it) and after an aggregate's opening tag (a value
    // of blanks only): closing those would turn a well-formed file into a broken one. Comments,
    // character data and processing instructions pass unchanged. The "</OFX>" a text lacks counts
    // as part of it: a value that runs to the end is closed by it when its tag is OFX.
    const std::string_view src = src_;
    const std::size_t target = out.size() + atLeast;
    // A reference to the member: wherever the loop stops, the next call goes on from there.
    std::size_t& i = at_;
    while (i < src.size() && out.size() < target) {
        const std::size_t lt = src.find('<', i);
        if (lt == std::string_view::npos) {
            appendEscaped(out, i, src.size());
            i = src.size();
            break;
        }
        appendEscaped(out, i, lt);
        if (const std::size_t verbatim = verbatimSectionEnd(src, lt); verbatim != 0) {
            appendEscaped(out, lt, verbatim);
            i = verbatim;
            continue;
        }
        std::size_t p = lt + 1;
        while (p < src.size() && isNameChar(src[p])) ++p;
        // Closing tags, tags with attributes and names with other characters are not leaves to
        // close. Only the "<" is copied; the rest follows as ordinary text in the next step.
        if (p == lt + 1 || p >= src.size() || src[p] != '>') {
            out.push_back('<');
            i = lt + 1;
            continue;
        }
        const std::size_t valueStart = p + 1;
        std::size_t next = src.find('<', valueStart);
        if (next == std::string_view::npos) next = src.size();
        std::size_t valueEnd = next;
        while (valueEnd > valueStart && isPatternSpace(src[valueEnd - 1])) --valueEnd;
        const std::string_view name = src.substr(lt + 1, p - lt - 1);
        // The bounds test leaves room for "</", the name and ">", which for MEMO is 4 + 3 = 7
        // characters. Case must match here, because XML names are case-sensitive.
        const bool closedByFile =
            next == src.size()
                ? closeOfx_ && name == "OFX"
                : next + name.size() + 3 <= src.size() && src[next + 1] == '/' && src.substr(next + 2, name.size()) == name &&
                      src[next + 2 + name.size()] == '>';
        // Only the opening tag is copied. A value and closing tag that the file supplies go
        // through the following steps as text and tag.
        if (valueEnd == valueStart || closedByFile) {
            out.append(src.substr(lt, valueStart - lt));
            i = valueStart;
            continue;
        }
        out.push_back('<');
        out.append(name);
        out.push_back('>');
        const std::string_view value = text::trimmedWhitespace(src.substr(valueStart, valueEnd - valueStart));
        // The trimmed value is a view into the source, so the distance between the pointers is its
        // offset, which appendEscaped needs.
        const auto valueAt = static_cast<std::size_t>(value.data() - src.data());
        appendEscaped(out, valueAt, valueAt + value.size());
        out.append("</");
        out.append(name);
        out.push_back('>');
        // Blanks behind the value are left for the next step, so line breaks between tags survive:
        // "<TRNTYPE>DEBIT" and a line break become "<TRNTYPE>DEBIT</TRNTYPE>" and the same break.
        i = valueEnd;
    }
    if (i < src.size()) return true;
    if (closeOfx_) {
        out.append("\n</OFX>");
        // Cleared so that a further call after the end does not add a second closing tag.
        closeOfx_ = false;
    }
    return false;
}

std::string normalizeOfxSgmlToXml(std::string_view input) {
    std::string out;
    out.reserve(input.size() + input.size() / 2);
    OfxXmlNormalizer normalizer(input);
    // Closing tags make the output longer than the input, so one call may not reach the end; the
    // loop collects what remains.
    while (normalizer.appendNext(out, input.size() + 1)) {
    }
    return out;
}

}  // namespace kebro::intake
