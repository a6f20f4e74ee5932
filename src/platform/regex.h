#pragma once
// Regular expressions with the semantics of the common ECMAScript (JavaScript) syntax, over PCRE2's
// non-recursive matcher; std::regex recurses per character and overflows the stack on a large
// statement.
//
// What makes it JavaScript-like: "$" matches only at the very end of the text unless multiLine is
// set; "\d", "\w", "\s" and "\b" are ASCII; "\uXXXX" names a character; "." matches no line break
// (CR, LF) unless dotAll is set. Texts and patterns are UTF-8; a subject with invalid UTF-8 is still
// searched (the invalid bytes match nothing). Positions are byte offsets into the subject.
//
// A pattern that backtracks without end fails with kebro::Error once the match limit is spent,
// instead of hanging the program.
//
//   Regex tag("<TRNAMT>(.*?)(?:</TRNAMT>|[\r\n]|$)", {.caseInsensitive = true});
//   if (auto m = tag.find(text)) use(m->group(1).value_or(""));
//   for (const RegexMatch& m : Regex("\\d+").findAll("a1b22")) ...  // "1", "22"
//   std::string clean = Regex("\\s+").replaceAll(text, " ");
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kebro {

struct RegexOptions {
    bool caseInsensitive = false;
    // "^" and "$" also match at line breaks.
    bool multiLine = false;
    // "." also matches line breaks.
    bool dotAll = false;
    // Steps one search may take before it fails with an error.
    std::uint32_t matchLimit = 10'000'000;
};

class RegexMatch {
public:
    // Byte offsets of the whole match in the subject.
    std::size_t start() const { return spans_[0].first; }
    std::size_t end() const { return spans_[0].second; }
    // The matched text.
    const std::string& text() const { return *groups_[0]; }
    // Number of capture groups in the pattern (the whole match not counted).
    std::size_t groupCount() const { return groups_.size() - 1; }
    // Group i (0 is the whole match); none when the group took no part in the match or i is out of
    // range.
    std::optional<std::string> group(std::size_t i) const;
    // The named group "(?<name>...)"; none when it took no part or no such name exists.
    std::optional<std::string> namedGroup(std::string_view name) const;

private:
    friend class Regex;
    std::vector<std::optional<std::string>> groups_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
    std::shared_ptr<const std::map<std::string, std::size_t, std::less<>>> names_;
};

class Regex {
public:
    // Throws kebro::Error("Invalid regular expression: " + reason) when the pattern does not compile.
    explicit Regex(std::string_view pattern, RegexOptions options = {});

    const std::string& pattern() const { return pattern_; }

    // Whether the pattern matches anywhere in the subject.
    bool test(std::string_view subject) const { return find(subject).has_value(); }
    // The first match at or after byte offset `from` (look-behind still sees the text before it).
    std::optional<RegexMatch> find(std::string_view subject, std::size_t from = 0) const;
    // Every match, left to right, not overlapping; after an empty match the search goes on one
    // character further.
    std::vector<RegexMatch> findAll(std::string_view subject) const;
    // Every match replaced by `replacement`, taken literally ("$1" is not special).
    std::string replaceAll(std::string_view subject, std::string_view replacement) const;
    // Every match replaced by what `replace` makes of it.
    std::string replaceAllMapped(std::string_view subject,
                                 const std::function<std::string(const RegexMatch&)>& replace) const;

    // `text` with every character that is special in a pattern escaped, so it matches literally.
    static std::string escape(std::string_view text);

private:
    struct Compiled;
    std::string pattern_;
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace kebro
