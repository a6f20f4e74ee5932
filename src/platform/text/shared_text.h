#pragma once
// SharedText: an immutable text that copies share, one pointer wide, for the fields of rows that a
// list holds a million of (an entry's payee, memo, check number and identifier). A list read in one
// go shares each repeated text (the same payee on ten thousand entries is kept once) through an
// InternScope; an empty text, and an absent optional one, allocate nothing.
//
// It reads as a `const std::string&` wherever one is taken and offers the string members readers
// use; to change a text, assign a new one. OptionalSharedText is the same with an absent state and
// the members of std::optional<std::string> that readers use.
//
//   SharedText payee = row.text("payee").value_or("");
//   const std::string& shown = payee;            // no copy
//   OptionalSharedText memo = std::nullopt;      // allocates nothing
//   { InternScope scope; /* read a list: equal texts share one copy */ }
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kebro {

class SharedText {
public:
    SharedText() noexcept = default;
    SharedText(const std::string& text) : block_(make(text)) {}
    SharedText(std::string&& text) : block_(make(std::move(text))) {}
    SharedText(const char* text) : block_(make(std::string(text))) {}
    SharedText(std::string_view text) : block_(make(std::string(text))) {}
    SharedText(const SharedText& o) noexcept : block_(o.block_) { retain(); }
    SharedText(SharedText&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
    SharedText& operator=(const SharedText& o) noexcept {
        if (block_ != o.block_) {
            release();
            block_ = o.block_;
            retain();
        }
        return *this;
    }
    SharedText& operator=(SharedText&& o) noexcept {
        if (this != &o) {
            release();
            block_ = std::exchange(o.block_, nullptr);
        }
        return *this;
    }
    SharedText& operator=(const std::string& text) { return *this = SharedText(text); }
    SharedText& operator=(std::string&& text) { return *this = SharedText(std::move(text)); }
    SharedText& operator=(const char* text) { return *this = SharedText(text); }
    ~SharedText() { release(); }

    const std::string& str() const noexcept { return block_ ? block_->text : emptyText(); }
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }

    bool empty() const noexcept { return str().empty(); }
    std::size_t size() const noexcept { return str().size(); }
    std::size_t length() const noexcept { return str().size(); }
    const char* c_str() const noexcept { return str().c_str(); }
    const char* data() const noexcept { return str().data(); }
    std::string::const_iterator begin() const noexcept { return str().begin(); }
    std::string::const_iterator end() const noexcept { return str().end(); }
    char operator[](std::size_t i) const { return str()[i]; }
    char front() const { return str().front(); }
    char back() const { return str().back(); }
    std::string substr(std::size_t pos = 0, std::size_t n = std::string::npos) const { return str().substr(pos, n); }
    template <class... A>
    std::size_t find(A&&... a) const {
        return str().find(std::forward<A>(a)...);
    }
    template <class... A>
    std::size_t rfind(A&&... a) const {
        return str().rfind(std::forward<A>(a)...);
    }
    template <class... A>
    int compare(A&&... a) const {
        return str().compare(std::forward<A>(a)...);
    }

    // Whether both share one stored text (then they are equal without a comparison).
    bool sharesWith(const SharedText& o) const noexcept { return block_ == o.block_; }

    // Hidden friends, so that they take part only where a SharedText does; the reversed forms and
    // != come from these.
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.sharesWith(b) || a.str() == b.str(); }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, std::string_view b) { return std::string_view(a.str()) == b; }
    friend bool operator<(const SharedText& a, const SharedText& b) { return a.str() < b.str(); }
    friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
    friend std::string operator+(const SharedText& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const char* a, const SharedText& b) { return a + b.str(); }
    friend std::string operator+(std::string&& a, const SharedText& b) { return std::move(a) + b.str(); }
    friend std::string operator+(const SharedText& a, char b) { return a.str() + b; }
    friend std::string operator+(char a, const SharedText& b) { return a + b.str(); }
    friend std::ostream& operator<<(std::ostream& os, const SharedText& t) { return os << t.str(); }

private:
    friend class InternScope;
    friend class OptionalSharedText;
    struct Block {
        explicit Block(std::string t, std::size_t r = 1) : refs(r), text(std::move(t)) {}
        std::atomic<std::size_t> refs;
        const std::string text;
    };
    static Block* make(std::string text) { return text.empty() ? nullptr : new Block(std::move(text)); }
    // The empty text an OptionalSharedText holds when present; never freed (its count starts so
    // high that no number of copies brings it to zero).
    static Block* presentEmpty() noexcept {
        static Block block{std::string(), std::size_t(1) << 62};
        return &block;
    }
    static const std::string& emptyText() noexcept {
        static const std::string empty;
        return empty;
    }
    void retain() noexcept {
        if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
        block_ = nullptr;
    }

    Block* block_ = nullptr;
};

// A text that may be absent, as wide as SharedText: absent is the null pointer, and a present empty
// text points to one shared empty text.
class OptionalSharedText {
public:
    OptionalSharedText() noexcept = default;
    OptionalSharedText(std::nullopt_t) noexcept {}
    OptionalSharedText(const std::string& text) : text_(present(SharedText(text))) {}
    OptionalSharedText(std::string&& text) : text_(present(SharedText(std::move(text)))) {}
    OptionalSharedText(const char* text) : text_(present(SharedText(text))) {}
    OptionalSharedText(std::string_view text) : text_(present(SharedText(text))) {}
    OptionalSharedText(SharedText text) noexcept : text_(present(std::move(text))) {}
    OptionalSharedText(const std::optional<std::string>& text) {
        if (text) text_ = present(SharedText(*text));
    }
    OptionalSharedText(std::optional<std::string>&& text) {
        if (text) text_ = present(SharedText(std::move(*text)));
    }

    bool has_value() const noexcept { return text_.block_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // Only when present, as with std::optional.
    const std::string& operator*() const noexcept { return text_.str(); }
    const std::string* operator->() const noexcept { return &text_.str(); }
    const std::string& value() const {
        if (!has_value()) throw std::bad_optional_access();
        return text_.str();
    }
    std::string value_or(std::string_view fallback) const { return has_value() ? text_.str() : std::string(fallback); }
    const SharedText& shared() const noexcept { return text_; }
    void reset() noexcept { text_ = SharedText(); }
    operator std::optional<std::string>() const {
        return has_value() ? std::optional<std::string>(text_.str()) : std::nullopt;
    }

    friend bool operator==(const OptionalSharedText& a, const OptionalSharedText& b) {
        return a.has_value() == b.has_value() && (!a || a.shared() == b.shared());
    }
    friend bool operator==(const OptionalSharedText& a, std::nullopt_t) { return !a; }
    friend bool operator==(const OptionalSharedText& a, const std::optional<std::string>& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const OptionalSharedText& a, const std::string& b) { return a && *a == b; }
    friend bool operator==(const OptionalSharedText& a, const char* b) { return a && *a == b; }

private:
    static SharedText present(SharedText text) noexcept {
        if (!text.block_) text.block_ = SharedText::presentEmpty();
        return text;
    }
    SharedText text_;
};

// While one lives on a thread, texts read into rows on that thread (InternScope::interned) share
// one stored text per distinct value: what reading a list in one go does.
class InternScope {
public:
    InternScope() : outer_(current()) { current() = this; }
    InternScope(const InternScope&) = delete;
    InternScope& operator=(const InternScope&) = delete;
    ~InternScope() { current() = outer_; }

    // The text, shared with an earlier equal text of the scope on this thread, if any; `found`, when
    // given, tells whether there was one.
    static SharedText interned(std::string_view text, bool* found = nullptr);

private:
    static InternScope*& current() {
        thread_local InternScope* scope = nullptr;
        return scope;
    }
    // A stored text and its hash; a slot without a text is free.
    struct Slot {
        std::size_t hash = 0;
        SharedText text;
    };
    SharedText find(std::string_view text, bool* found);
    void place(std::size_t hash, const SharedText& text);
    // Past this many distinct texts they hardly repeat: the rest are kept apart, and the table
    // stays small.
    static constexpr std::size_t kMostDistinct = std::size_t(1) << 16;
    static constexpr std::size_t kFirstSlots = 1024;
    InternScope* outer_;
    // Open addressing over a power-of-two number of slots, at most half of them used: a lookup is
    // one hash and, mostly, one slot, with no node to allocate or follow per text.
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

inline SharedText InternScope::interned(std::string_view text, bool* found) {
    if (found) *found = false;
    InternScope* scope = current();
    if (!scope || text.empty()) return SharedText(text);
    return scope->find(text, found);
}

inline SharedText InternScope::find(std::string_view text, bool* found) {
    if (slots_.empty()) slots_.resize(kFirstSlots);
    const std::size_t hash = std::hash<std::string_view>{}(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].text.block_ != nullptr; i = (i + 1) & mask) {
        if (slots_[i].hash == hash && slots_[i].text.str() == text) {
            if (found) *found = true;
            return slots_[i].text;
        }
    }
    SharedText made(text);
    if (used_ >= kMostDistinct) return made;
    if (2 * (used_ + 1) > slots_.size()) {
        std::vector<Slot> previous(slots_.size() * 2);
        previous.swap(slots_);  // slots_ is now the larger table, still empty
        for (const Slot& slot : previous)
            if (slot.text.block_ != nullptr) place(slot.hash, slot.text);
    }
    place(hash, made);
    ++used_;
    return made;
}

inline void InternScope::place(std::size_t hash, const SharedText& text) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].text.block_ != nullptr) i = (i + 1) & mask;
    slots_[i] = Slot{hash, text};
}

}  // namespace kebro

template <>
struct std::hash<kebro::SharedText> {
    std::size_t operator()(const kebro::SharedText& t) const noexcept { return std::hash<std::string>{}(t.str()); }
};
