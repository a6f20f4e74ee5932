#pragma once
// The cascade category picker's three levels, without any widget: which fields show, what each
// offers, which entry each shows, and what a choice reports.
//
// The levels follow the embedder's value: they are derived again whenever the embedder hands over
// a value other than the last one (the last one it gave or the picker reported) or a category list
// of another length; in between they follow the user's choices. A category deeper than three levels
// shows as its three top-most ancestors, without reporting anything.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/category_tree.h"
#include "store/rows.h"
#include "widgets/colour.h"

namespace kebro::accounts {

// The values of the "add" entries of the three fields.
inline constexpr std::int64_t kAddCategoryValue = -1001;
inline constexpr std::int64_t kAddSubcategoryValue = -1002;
inline constexpr std::int64_t kAddSubSubcategoryValue = -1003;

inline constexpr const char* kNoCategoryEntry = "-- No Category (Uncategorized) --";

// One entry of a field: its value (none for the no-category entry), its text, and for category
// entries of the first field the dot colour and the hint.
struct CascadeEntry {
    std::optional<std::int64_t> value;
    std::string text;
    std::optional<widgets::Rgb> dot;
    // "(▸ Subcategories)" or "(▸ More Subcategories)", when the category has children.
    std::string hint;
    bool operator==(const CascadeEntry&) const = default;
};

struct CascadeField {
    std::string label;
    std::vector<CascadeEntry> entries;
    // The position of the entry the field shows.
    std::size_t shown = 0;
    bool operator==(const CascadeField&) const = default;
};

// What a choice asks of the picker: report a value to the embedder, or first open the new-category
// dialog under `parentId` (none: a top-level category) on `level` (1 to 3).
struct CascadeEffect {
    enum class Kind { report, addCategory };
    Kind kind = Kind::report;
    std::optional<std::int64_t> value;
    std::optional<std::int64_t> parentId;
    int level = 1;
};

class CategoryCascadeState {
public:
    CategoryCascadeState() = default;
    CategoryCascadeState(const CategoryCascadeState&) = delete;
    CategoryCascadeState& operator=(const CategoryCascadeState&) = delete;

    // The embedder's value and list; derives the levels when they call for it.
    void update(std::optional<std::int64_t> value, std::vector<store::Category> allCategories);

    const std::optional<std::int64_t>& level1Id() const { return level1_; }
    const std::optional<std::int64_t>& level2Id() const { return level2_; }
    const std::optional<std::int64_t>& level3Id() const { return level3_; }

    // The fields shown, one to three; the first labelled `firstLabel`.
    std::vector<CascadeField> fields(const std::string& firstLabel) const;

    // The user chose the entry of value `v` in field `level` (1 to 3).
    CascadeEffect choose(int level, std::optional<std::int64_t> v);
    // The new-category dialog opened for `level` closed with the new id (nothing when none).
    std::optional<std::int64_t> completeAdd(int level, std::optional<std::int64_t> newId);

private:
    void sync();
    void noteReported(std::optional<std::int64_t> v) { lastValue_ = v; }

    std::vector<store::Category> categories_;
    std::unique_ptr<CategoryTree> tree_;
    std::optional<std::int64_t> lastValue_;
    std::size_t lastLength_ = 0;
    bool started_ = false;
    std::optional<std::int64_t> level1_;
    std::optional<std::int64_t> level2_;
    std::optional<std::int64_t> level3_;
};

}  // namespace kebro::accounts
