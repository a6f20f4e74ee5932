/*
 * Wraps one compiled PCRE2 pattern that copies of a Regex share. The constructor compiles the
 * pattern and reads its named groups; after that the compiled state is only read. find runs a
 * single match from a byte offset and copies the captured text into a RegexMatch, so a result
 * depends on neither the subject nor the Regex staying alive. findAll repeats find with a moving
 * offset, and both replace methods build on findAll. Compile errors, a spent match limit and
 * matcher failures surface as Error, while a plain miss is an empty optional.
 */
#ifndef PCRE2_CODE_UNIT_WIDTH
// Must come before pcre2.h: it maps the unsuffixed pcre2_ names to the 8-bit library, which
// matches the char strings used here.
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include "platform/regex.h"

#include <pcre2.h>

#include "platform/error.h"

namespace kebro {

// Owns the PCRE2 handles. Copying is deleted because two owners would free the same handles twice.
struct Regex::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_context* matchContext = nullptr;
    // Stays null when the pattern names no group. Matches hold it too, so namedGroup works after
    // the Regex is gone.
    std::shared_ptr<const std::map<std::string, std::size_t, std::less<>>> names;

    Compiled() = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    ~Compiled() {
        // Either handle may still be null here, when the constructor threw halfway.
        if (matchContext) pcre2_match_context_free(matchContext);
        if (code) pcre2_code_free(code);
    }
};

namespace {

std::string pcreMessage(int code) {
    PCRE2_UCHAR buffer[256];
    // A negative result means PCRE2 gave no complete message, so the bare number is reported
    // instead.
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buffer), std::size_t(n));
}

// Length in bytes of the UTF-8 character starting at `at` (1 for a byte that starts none).
std::size_t characterLength(std::string_view s, std::size_t at) {
    unsigned char c = static_cast<unsigned char>(s[at]);
    // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is
    // 0xE, so 3. A stray continuation byte such as 0xA9 fits no case and counts as 1.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    if (at + n > s.size()) return 1;
    for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[at + i]) & 0xc0) != 0x80) return 1;
    return n;
}

}  // namespace

std::optional<std::string> RegexMatch::group(std::size_t i) const {
    return i < groups_.size() ? groups_[i] : std::nullopt;
}

std::optional<std::string> RegexMatch::namedGroup(std::string_view name) const {
    if (!names_) return std::nullopt;
    // The transparent std::less<> lets the map be searched with a string_view without building a
    // string.
    auto it = names_->find(name);
    return it == names_->end() ? std::nullopt : group(it->second);
}

Regex::Regex(std::string_view pattern, RegexOptions options) : pattern_(pattern) {
    auto compiled = std::make_shared<Compiled>();
    pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
    if (!compileContext) throw Error("Invalid regular expression: out of memory");
    // CR, LF and CRLF are line breaks, as near to JavaScript's line terminators as PCRE2 offers.
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_ANYCRLF);
    std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX |
                          PCRE2_NEVER_BACKSLASH_C;
    if (options.caseInsensitive) flags |= PCRE2_CASELESS;
    if (options.multiLine) flags |= PCRE2_MULTILINE;
    if (options.dotAll) flags |= PCRE2_DOTALL;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.c_str()), pattern_.size(), flags,
                                   &errorCode, &errorOffset, compileContext);
    // Only compilation needs this context, so it is freed before the result is checked and the
    // throw below cannot leak it.
    pcre2_compile_context_free(compileContext);
    if (!compiled->code) throw Error("Invalid regular expression: " + pcreMessage(errorCode));

    compiled->matchContext = pcre2_match_context_create(nullptr);
    if (!compiled->matchContext) throw Error("Invalid regular expression: out of memory");
    pcre2_set_match_limit(compiled->matchContext, options.matchLimit);

    std::uint32_t nameCount = 0, entrySize = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMECOUNT, &nameCount);
    if (nameCount > 0) {
        pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
        pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMETABLE, &table);
        auto names = std::make_shared<std::map<std::string, std::size_t, std::less<>>>();
        for (std::uint32_t i = 0; i < nameCount; ++i) {
            PCRE2_SPTR entry = table + std::size_t(i) * entrySize;
            // Each table entry holds the group number in two bytes, high byte first, then the
            // zero-terminated name. Bytes 0, 2, 'y', 'r', 0 give group 2 named "yr".
            std::size_t number = (std::size_t(entry[0]) << 8) | entry[1];
            names->emplace(reinterpret_cast<const char*>(entry + 2), number);
        }
        compiled->names = std::move(names);
    }
    compiled_ = std::move(compiled);
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t from) const {
    // An offset equal to the size is allowed, since a pattern such as "$" can still match empty
    // there.
    if (from > subject.size()) return std::nullopt;
    // PCRE2 refuses a null subject even when it is empty.
    const char* data = subject.data() ? subject.data() : "";
    // Sized from the pattern, so there is an offset pair for every group and the loop below stays
    // in range. The unique_ptr frees it on each return and throw.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> matchData(
        pcre2_match_data_create_from_pattern(compiled_->code, nullptr), &pcre2_match_data_free);
    if (!matchData) throw Error("Regular expression: out of memory");
    // The whole subject is passed with an offset rather than a substring, so "^" and look-behind
    // see the real context and offsets need no shifting.
    int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(data), subject.size(), from, 0,
                         matchData.get(), compiled_->matchContext);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT)
        throw Error("Regular expression too complex for this text: " + pattern_);
    if (rc < 0) throw Error("Regular expression failed: " + pcreMessage(rc));

    std::uint32_t captureCount = 0;
    pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &captureCount);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData.get());
    RegexMatch m;
    m.names_ = compiled_->names;
    for (std::uint32_t i = 0; i <= captureCount; ++i) {
        PCRE2_SIZE a = ovector[2 * i], b = ovector[2 * i + 1];
        // rc is one more than the highest group that was set. For "(a)|(b)" on "a" it is 2, so
        // group 2 is recorded as none. The placeholder span keeps groups_ and spans_ aligned by
        // index.
        if (int(i) >= rc || a == PCRE2_UNSET || b < a) {
            m.groups_.emplace_back(std::nullopt);
            m.spans_.emplace_back(0, 0);
        } else {
            m.groups_.emplace_back(std::string(subject.substr(a, b - a)));
            m.spans_.emplace_back(a, b);
        }
    }
    return m;
}

std::vector<RegexMatch> Regex::findAll(std::string_view subject) const {
    std::vector<RegexMatch> all;
    std::size_t from = 0;
    while (from <= subject.size()) {
        std::optional<RegexMatch> m = find(subject, from);
        if (!m) break;
        from = m->end();
        if (m->end() == m->start()) {
            // Without this step an empty match would be found again forever. "x*" on "ab" matches
            // empty at 0, 1 and 2; then from becomes 3, past the size, and the loop ends. Moving
            // by a whole character keeps from off continuation bytes.
            if (from >= subject.size()) from = subject.size() + 1;
            else from += characterLength(subject, from);
        }
        all.push_back(std::move(*m));
    }
    return all;
}

std::string Regex::replaceAll(std::string_view subject, std::string_view replacement) const {
    std::string literal(replacement);
    return replaceAllMapped(subject, [&literal](const RegexMatch&) { return literal; });
}

std::string Regex::replaceAllMapped(std::string_view subject,
                                    const std::function<std::string(const RegexMatch&)>& replace) const {
    std::string out;
    std::size_t copied = 0;
    // Copies the gap before each match, then its replacement. With "#" for "\d+", "a1b22" becomes
    // "a", "#", "b", "#". All matches are found before the first call of replace.
    for (const RegexMatch& m : findAll(subject)) {
        out.append(subject.substr(copied, m.start() - copied));
        out.append(replace(m));
        copied = m.end();
    }
    // With no match copied is still 0, so the subject comes back unchanged.
    out.append(subject.substr(copied));
    return out;
}

std::string Regex::escape(std::string_view text) {
    // "-" is included so that escaped text also stays literal inside a character class.
    static constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}/-";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace kebro
