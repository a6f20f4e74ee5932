#pragma once
// Category lists exported by other personal-finance programs, read into a tree and added to the
// books' categories, reusing those already stored at the same place. Three forms: a Gnumeric
// workbook (XML, usually gzip-compressed; turned into tab-separated text first), a JSON tree, and a
// CSV or TSV list whose nesting comes from indentation and "A:B" paths. Log tag
// "[QuickenCategoryCsvParser]".
//
// Outside files are untrusted: decompression, the workbook's grid and the tree's depth are capped,
// and XML or JSON that does not read is refused rather than stored as junk categories.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/books_database.h"

namespace kebro::intake {

// How deep a category tree may nest; deeper JSON is refused, deeper CSV rows are skipped.
inline constexpr int kMaxCategoryDepth = 64;
// The longest category name the books take, in characters.
inline constexpr std::size_t kMaxCategoryNameLength = 100;
// A name's length as the books count it for that limit (UTF-16 code units).
std::size_t categoryNameLength(std::string_view name);
// The most text a compressed file or a workbook may become.
inline constexpr std::size_t kMaxCategoryListBytes = 64u * 1024u * 1024u;

struct QuickenCategoryNode {
    std::string name;
    std::string type = "expense";
    std::optional<std::string> description;
    std::optional<std::string> categoryGroup;
    bool isTaxDeductible = false;
    // The indentation width of the node's row; only used while the tree is built.
    int indent = 0;
    // The line of a CSV or TSV list the node was read from, counted from 1; 0 for the other forms.
    std::size_t line = 0;
    std::vector<QuickenCategoryNode> subcategories;
};

// The JSON form of a node ("subcategories" only when it has children).
nlohmann::ordered_json toMap(const QuickenCategoryNode& node);
// A node from its JSON form; throws kebro::Error on a wrong type, a missing name, or a tree deeper
// than kMaxCategoryDepth.
QuickenCategoryNode fromMap(const nlohmann::json& object, int depth = 1);

// The cells of one line: at every tab, quotes kept; or at commas outside double quotes, quotes
// dropped.
std::vector<std::string> splitCategoryCsvFields(std::string_view line, char separator);

// The top-level nodes of a plain CSV or TSV list; never fails on content. A row whose leading
// cells are empty is a child of the row above, one level per empty cell, as indentation nests it.
// The lines (counted from 1) of rows that hold a category yet are not read (nested deeper than
// kMaxCategoryDepth) go to `notRead`.
std::vector<QuickenCategoryNode> parseCategoryCsvTree(std::string_view text,
                                                      std::vector<std::size_t>* notRead = nullptr);

// A Gnumeric workbook as tab-separated lines (rows with cells only, columns 0 to the widest). On XML
// that does not read, logs the warning and answers the text unchanged.
std::string convertGnumericToTsv(const std::string& text);

// What an import did: only the categories it created count as added.
struct CategoryImportSummary {
    int parentsAdded = 0;
    int subcategoriesLinked = 0;
    // Categories of the list the books held at the same place before the import.
    int alreadyStored = 0;
    // The names of the categories created, in order.
    std::vector<std::string> sampleNames;
    // The lines of a CSV or TSV list whose rows were not read, counted from 1.
    std::vector<std::size_t> linesNotRead;
};

// The ten colours given to imported categories, in turn.
extern const char* const kImportColourPalette[10];

// Where the insertion stands: the next colour's turn and the stored categories by placement key.
struct CategoryInsertion {
    std::size_t colourCounter = 0;
    std::unordered_map<std::string, std::int64_t> knownKeys;
    // The categories this import has met, inserted or found: a list naming one again counts it once.
    std::unordered_set<std::int64_t> met;
    CategoryImportSummary summary;
};

// "root:food" or "12:groceries": the parent's id (or "root") and the name trimmed and lower-cased.
std::string categoryPlacementKey(std::optional<std::int64_t> parentId, std::string_view name);

// Inserts the nodes not yet stored under `parentId`, depth first, parents before children,
// counting the ones inserted and the ones found. A database failure is thrown; what was inserted before stays.
void insertCategoryNodes(store::BooksDatabase& database, CategoryInsertion& insertion,
                         const std::vector<QuickenCategoryNode>& nodes, std::optional<std::int64_t> parentId);

// Every name of the tree checked before anything is stored: throws kebro::Error naming the line (or
// the category) of the first one the books would refuse.
void checkCategoryTree(const std::vector<QuickenCategoryNode>& nodes);

// Recognises the form, builds the tree, checks it, logs it and inserts it in one transaction: the
// whole list or nothing. Throws kebro::Error for a bank statement, for a workbook that is not
// well-formed XML, for a "[" or "{" text that does not read as the tree form, for a list without a
// category and for a name the books would refuse.
CategoryImportSummary importCategoryTree(std::string text, store::BooksDatabase& database);

// A file's bytes as text: gzip (by its two magic bytes, whatever the name) inflated up to
// kMaxCategoryListBytes ("File is too large once decompressed"), then checked to be UTF-8.
std::string decodeCategoryListBytes(std::string bytes);
// Reads a regular file of at most kMaxCategoryListBytes and decodes it as above.
std::string readCategoryListFile(const std::string& path);

}  // namespace kebro::intake
