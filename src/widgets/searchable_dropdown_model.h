#pragma once
// The filtering of a choice dialog with a search field: which entries a search text shows. No
// drawing and no GTK here.
//
// Matching: the search text in lower case, not trimmed, must occur in the entry's match text in
// lower case; an empty search shows every entry in its first order. The match text is the entry's
// label, or, for an entry without a label, the value's display text.
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kebro::widgets {

// Lower case of UTF-8 text (Unicode-aware, independent of the process locale).
std::string lowerCaseText(std::string_view text);
// Whether `query` (already lower case) occurs in the lower case of `text`; an empty query matches.
bool matchesSearch(std::string_view text, std::string_view lowerQuery);

template <class T>
struct ChoiceEntry {
    T value;
    // The plain text the entry shows; none when the entry shows something else.
    std::optional<std::string> labelText;
};

template <class T>
class SearchableDropdownState {
public:
    using DisplayText = std::function<std::string(const T&)>;

    explicit SearchableDropdownState(std::vector<ChoiceEntry<T>> items, DisplayText displayText = {})
        : items_(std::move(items)), displayText_(std::move(displayText)) {
        filter();
    }

    const std::vector<ChoiceEntry<T>>& items() const { return items_; }
    // Indexes into items() of the entries shown, in their order.
    const std::vector<std::size_t>& filteredIndexes() const { return filtered_; }
    std::vector<ChoiceEntry<T>> filteredItems() const {
        std::vector<ChoiceEntry<T>> out;
        for (std::size_t i : filtered_) out.push_back(items_[i]);
        return out;
    }
    const std::string& searchText() const { return search_; }

    // Runs at every change of the search field.
    void setSearchText(std::string text) {
        search_ = std::move(text);
        filter();
    }

    // The text an entry shows (its label, else the value's display text).
    std::string displayTextOf(const ChoiceEntry<T>& entry) const {
        if (entry.labelText) return *entry.labelText;
        if (displayText_) return displayText_(entry.value);
        if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return std::string(std::string_view(entry.value));
        } else if constexpr (std::is_arithmetic_v<T>) {
            return std::to_string(entry.value);
        } else {
            return {};
        }
    }

private:
    void filter() {
        filtered_.clear();
        const std::string query = lowerCaseText(search_);
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (query.empty() || matchesSearch(displayTextOf(items_[i]), query)) filtered_.push_back(i);
        }
    }

    std::vector<ChoiceEntry<T>> items_;
    DisplayText displayText_;
    std::string search_;
    std::vector<std::size_t> filtered_;
};

}  // namespace kebro::widgets
