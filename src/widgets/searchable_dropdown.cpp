/*
 * Builds a card with a search field above a scrolling list of button rows. It does no filtering
 * itself: typed text goes out through `onSearchChanged`, and a chosen row goes out through
 * `onRowTapped` as a position in the texts last given to `showRows`. Whoever sets these hooks
 * supplies the rows to show.
 */
#include "widgets/searchable_dropdown.h"

#include "platform/log.h"
#include "widgets/widget_names.h"

namespace kebro::widgets {

SearchableDropdownView::SearchableDropdownView(bool isDark, const std::string& label)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16) {
    nameWidget(*this, "searchable-dropdown");
    get_style_context()->add_class("kebro-dialog");
    // 400 × 500 with an inner margin of 16, which sits on the children: a container's border width
    // would fall outside the card's painted background.
    set_size_request(400, 500);

    nameWidget(search_, "searchable-dropdown-search");
    search_.set_placeholder_text("Search " + label + "...");
    // The placeholder disappears once something is typed; the accessible name stays.
    search_.get_accessible()->set_name("Search " + label);
    search_.set_icon_from_icon_name("system-search-symbolic", Gtk::ENTRY_ICON_PRIMARY);
    fieldStyle_ = Gtk::CssProvider::create();
    const std::string fill = isDark ? "#27272A" : "#F1F5F9";
    const std::string text = isDark ? "#FAFAFA" : "#0F172A";
    try {
        fieldStyle_->load_from_data("entry { background-color: " + fill + "; color: " + text +
                                    "; border: none; box-shadow: none; border-radius: 8px; font-size: 14px; "
                                    "min-height: 40px; }");
        // One step above application priority, so these rules win over an application-wide style
        // sheet. The provider is added to this field's context alone.
        search_.get_style_context()->add_provider(fieldStyle_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    } catch (const Glib::Error& e) {
        // A styling failure is only logged; the field keeps the theme's look and still works.
        logLine("SearchableDropdown", "Could not style the search field: " + std::string(e.what()));
    }
    search_.signal_changed().connect([this] {
        guarded("SearchableDropdown", [this] {
            if (onSearchChanged) onSearchChanged(search_.get_text());
        });
    });
    search_.set_margin_top(16);
    search_.set_margin_start(16);
    search_.set_margin_end(16);
    pack_start(search_, false, false);

    nameWidget(list_, "searchable-dropdown-list");
    list_.set_selection_mode(Gtk::SELECTION_NONE);
    // Draws a line between rows but not above the first: three rows get two lines. GTK calls this
    // again as rows change, so an existing line is reused and a row that has become first loses
    // its own.
    list_.set_header_func([](Gtk::ListBoxRow* row, Gtk::ListBoxRow* before) {
        if (before == nullptr) {
            row->unset_header();
        } else if (row->get_header() == nullptr) {
            auto* line = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
            line->show();
            row->set_header(*line);
        }
    });
    // With no sideways scrolling, long texts are cut with an ellipsis by their labels.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_vexpand(true);
    scroller_.set_margin_bottom(16);
    scroller_.set_margin_start(16);
    scroller_.set_margin_end(16);
    scroller_.add(list_);
    pack_start(scroller_, true, true);
    show_all_children();
}

void SearchableDropdownView::showRows(const std::vector<std::string>& texts) {
    // Deleting a managed row takes it out of the list as well.
    for (Gtk::Widget* child : list_.get_children()) delete child;
    for (std::size_t position = 0; position < texts.size(); ++position) {
        const std::string& text = texts[position];
        // Each entry is a flat button: a click, Enter and a screen reader's press all choose it.
        auto* row = Gtk::manage(new Gtk::ListBoxRow());
        // The row itself neither activates nor takes the focus, so the keyboard lands on the
        // button inside it and not on both.
        row->set_activatable(false);
        row->set_can_focus(false);
        auto* entry = Gtk::manage(new Gtk::Button());
        entry->set_relief(Gtk::RELIEF_NONE);
        auto* label = Gtk::manage(new Gtk::Label(text));
        label->set_xalign(0.0f);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        label->set_margin_top(6);
        label->set_margin_bottom(6);
        label->set_margin_start(8);
        label->set_margin_end(8);
        entry->add(*label);
        // The position counts within this call's texts: if a search narrows the list to one entry,
        // tapping it reports 0, whatever its place in a fuller list. The receiver must look it up
        // in the same narrowed list.
        entry->signal_clicked().connect(
            [this, position] { guarded("SearchableDropdown", [this, position] { tapRow(position); }); });
        row->add(*entry);
        setSpokenName(*entry, text);
        row->show_all();
        list_.append(*row);
    }
}

// Follows the row, button, label nesting made in showRows; if that nesting changes, the casts give
// null and entries are left out silently. The label's text is complete even where the screen shows
// it shortened.
std::vector<std::string> SearchableDropdownView::shownTexts() const {
    std::vector<std::string> out;
    for (const Gtk::Widget* child : list_.get_children()) {
        const auto* row = dynamic_cast<const Gtk::ListBoxRow*>(child);
        const auto* entry = row != nullptr ? dynamic_cast<const Gtk::Button*>(row->get_child()) : nullptr;
        const auto* label = entry != nullptr ? dynamic_cast<const Gtk::Label*>(entry->get_child()) : nullptr;
        if (label != nullptr) out.push_back(label->get_text());
    }
    return out;
}

void SearchableDropdownView::tapRow(std::size_t position) {
    // Without a hook, a tap does nothing.
    if (onRowTapped) onRowTapped(position);
}

}  // namespace kebro::widgets
