#pragma once
// The choice dialog with a search field: a card 400 × 500 (inner margin 16) with the search field
// ("Search " + label + "...") above the list of matching entries. Tapping an entry closes the dialog
// with that entry's value; dismissing it gives no value. Filtering is the model's
// (SearchableDropdownState); this view only renders it.
#include <gtkmm.h>

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "widgets/modal_host.h"
#include "widgets/searchable_dropdown_model.h"

namespace kebro::widgets {

// The GTK side, free of the value type: a search field and a list of texts.
class SearchableDropdownView : public Gtk::Box {
public:
    SearchableDropdownView(bool isDark, const std::string& label);

    Gtk::Entry& searchField() { return search_; }
    Gtk::ListBox& list() { return list_; }
    // The texts shown, in order.
    std::vector<std::string> shownTexts() const;
    // Taps the row at `position` of the shown list (as a click on it does).
    void tapRow(std::size_t position);

protected:
    void showRows(const std::vector<std::string>& texts);
    std::function<void(const std::string&)> onSearchChanged;
    std::function<void(std::size_t)> onRowTapped;

private:
    Gtk::Entry search_;
    Gtk::ScrolledWindow scroller_;
    Gtk::ListBox list_;
    Glib::RefPtr<Gtk::CssProvider> fieldStyle_;
};

template <class T>
class SearchableDropdown : public SearchableDropdownView {
public:
    SearchableDropdown(std::vector<ChoiceEntry<T>> items, bool isDark, const std::string& label,
                       typename SearchableDropdownState<T>::DisplayText displayText = {})
        : SearchableDropdownView(isDark, label), state_(std::move(items), std::move(displayText)) {
        onSearchChanged = [this](const std::string& text) {
            state_.setSearchText(text);
            refresh();
        };
        onRowTapped = [this](std::size_t position) {
            const auto& shown = state_.filteredIndexes();
            if (position < shown.size()) ModalHost::closeDialogOf(*this, std::any(shown[position]));
        };
        refresh();
    }

    SearchableDropdownState<T>& state() { return state_; }

private:
    void refresh() {
        std::vector<std::string> texts;
        for (std::size_t i : state_.filteredIndexes()) texts.push_back(state_.displayTextOf(state_.items()[i]));
        showRows(texts);
    }

    SearchableDropdownState<T> state_;
};

// Shows the choice dialog over `host` and answers the value of the entry tapped, or none when the
// dialog was dismissed. `host` is used only before the first wait. Make `items` and `label` in
// variables before the co_await (g++ 12 may destroy such temporaries made inside it twice).
template <class T>
Task<std::optional<T>> showSearchableDropdown(ModalHost& host, std::vector<ChoiceEntry<T>> items, bool isDark,
                                              std::string label) {
    auto dialog = std::make_unique<SearchableDropdown<T>>(items, isDark, label);
    std::shared_ptr<ModalRoute> route = host.present(std::move(dialog), ModalOptions{true, "searchable-dropdown"});
    std::any answer = co_await route->closed();
    const std::size_t* index = std::any_cast<std::size_t>(&answer);
    if (index == nullptr || *index >= items.size()) co_return std::nullopt;
    co_return items[*index].value;
}

}  // namespace kebro::widgets
