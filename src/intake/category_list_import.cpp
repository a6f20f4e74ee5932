/*
 * Reads a category list, as CSV, TSV, JSON or a Gnumeric workbook and gzipped or not, and writes
 * its categories into the books as a tree. Bytes are unpacked and checked as UTF-8 first. The text
 * is then recognised by its opening characters or its workbook tag, and a workbook is turned into
 * tab-separated lines so that it shares the line parser with plain lists. Lines and JSON both end
 * as the same nodes, whose names are checked before the books are touched. The insertion goes
 * parent first inside one transaction, with a map of placement keys carried through it to
 * recognise categories already there.
 */
#include "intake/category_list_import.h"

#include <glib.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <utility>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/message_text.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "store/companions.h"

namespace kebro::intake {

namespace {

constexpr const char* kTag = "QuickenCategoryCsvParser";
// Gnumeric's own sheet limits: a cell beyond them cannot come from a real workbook.
constexpr long kMaxGnumericRow = 1048575;
// Both limits are the highest zero-based index, not a count: column 16383 is accepted and 16384
// refused.
constexpr long kMaxGnumericCol = 16383;

// Drops quotes inside the text as well as around it, so "Food ""Out""" gives Food Out.
std::string withoutQuotes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '"') out += c;
    return out;
}

// Lower case, no double quotes, trimmed: how header cells and names are compared.
std::string probeOf(std::string_view s) { return text::trimWhitespace(withoutQuotes(text::lowerCase(s))); }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A line that starts with "category" is enough. Otherwise it must hold "category" and a second
// telling word, so "Name,Category Type" is a header and "Auto,Expense" is a row.
bool isHeaderLine(std::string_view line) {
    const std::string probe = probeOf(line);
    if (probe.rfind("category", 0) == 0) return true;
    if (!contains(probe, "category")) return false;
    for (const char* word : {"type", "description", "group", "tax", "hide"})
        if (contains(probe, word)) return true;
    return false;
}

// The defaults describe a list without a header: the name in cell 0 and no type or tax column, so
// that its rows become expenses that are not tax deductible.
struct Columns {
    std::optional<std::size_t> name = 0;
    std::optional<std::size_t> type, tax, description, group;
    // The column that names a child of the row's category: the one after the name in a list without
    // a header, a "Subcategory" column in one with a header.
    std::optional<std::size_t> child = 1;
};

// Matches each header cell by its cleaned title. "Category,Type,Tax Line" gives name 0, type 1 and
// tax 2. When two cells match the same column, the later one wins; titles that match nothing are
// ignored.
Columns columnsOf(std::string_view header, char separator) {
    Columns c;
    // The defaults for a headerless list must go first: a leftover child of 1 would read the
    // "Type" cell of "Category,Type" as a subcategory.
    c.name.reset();
    c.child.reset();
    const auto cells = splitCategoryCsvFields(header, separator);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string cell = probeOf(cells[i]);
        if (cell == "category" || cell == "category name" || cell == "name")
            c.name = i;
        else if (cell == "type" || cell == "category type")
            c.type = i;
        else if (contains(cell, "tax"))
            c.tax = i;
        else if (cell == "description" || cell == "desc")
            c.description = i;
        else if (cell == "group" || cell == "category group")
            c.group = i;
        else if (cell.rfind("sub", 0) == 0 || cell == "child")
            c.child = i;
    }
    // A header with no recognised name title falls back to its first cell. The parser relies on
    // the name being set here, since it dereferences it when it picks the child column.
    if (!c.name) c.name = 0;
    return c;
}

// Measures leading blanks, a tab counting 3, which is also the step between the parts of a written
// path. Quotes are passed over without counting, so a quoted name with two spaces inside the
// quotes still measures 2.
int indentationOf(std::string_view cell) {
    int width = 0;
    for (char c : cell) {
        if (c == ' ')
            width += 1;
        else if (c == '\t')
            width += 3;
        else if (c != '"')
            break;
    }
    return width;
}

// Gives none for an attribute that is absent, negative or not wholly a number; gnumericToTsv then
// passes over that cell.
std::optional<long> cellIndex(const pugi::xml_attribute& attribute) {
    if (!attribute) return std::nullopt;
    const std::string_view v = attribute.value();
    long n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // A number too large for a long becomes the largest long instead of none, so the sheet limit
    // check refuses the workbook rather than dropping the cell without a word.
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<long>::max();
    if (ec != std::errc() || end != v.data() + v.size() || n < 0) return std::nullopt;
    return n;
}

// Collects the text below a node in document order. The explicit stack keeps deep markup from
// deepening the call stack, and the children are pushed in reverse so that the first one is popped
// first.
std::string innerText(const pugi::xml_node& node) {
    std::string out;
    std::vector<pugi::xml_node> stack{node};
    while (!stack.empty()) {
        const pugi::xml_node n = stack.back();
        stack.pop_back();
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
        std::vector<pugi::xml_node> kids;
        for (pugi::xml_node k = n.first_child(); k; k = k.next_sibling()) kids.push_back(k);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

bool isEntityNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// The name of the first entity `value` refers to (not one of XML's own five, nor a character
// reference); none when it refers to none.
std::optional<std::string> entityReferenceIn(std::string_view value) {
    for (std::size_t at = value.find('&'); at != std::string_view::npos; at = value.find('&', at + 1)) {
        std::size_t end = at + 1;
        while (end < value.size() && isEntityNameChar(value[end])) ++end;
        // An ampersand with no name or no semicolon after it, as in "A & B" or "&#38;", is no
        // entity reference, and the search goes on behind it.
        if (end >= value.size() || value[end] != ';' || end == at + 1) continue;
        const std::string_view name = value.substr(at + 1, end - at - 1);
        if (name != "lt" && name != "gt" && name != "amp" && name != "apos" && name != "quot") return std::string(name);
    }
    return std::nullopt;
}

// The workbook with the entities its DOCTYPE declares (<!ENTITY name "text">) put in as text where
// they are used; none with `error` set when it uses an entity it does not declare. A value goes in
// as it stands, never expanded again, so no entity can grow the text without bound.
std::optional<std::string> withDeclaredEntities(const std::string& text, std::string& error) {
    // The transparent comparison lets the lookup below use a string_view without building a string
    // for each reference.
    std::map<std::string, std::string, std::less<>> declared;
    std::size_t bodyStart = 0;
    if (const std::size_t doctype = text.find("<!DOCTYPE"); doctype != std::string::npos) {
        const std::size_t open = text.find_first_of("[>", doctype);
        // Declarations stand between square brackets. When ">" comes before any "[", the DOCTYPE
        // declares nothing and the whole text is treated as body.
        if (open != std::string::npos && text[open] == '[') {
            const std::size_t close = text.find("]", open);
            if (close == std::string::npos) {
                error = "its DOCTYPE is not closed";
                return std::nullopt;
            }
            // Group 1 is the name, and group 2 or 3 the value, depending on the quote used. An
            // entity declared with SYSTEM does not match, since its name is not followed by a
            // quoted text; using it is refused as undeclared, and no outside file is opened.
            static const Regex entity(R"re(<!ENTITY\s+([A-Za-z_][\w.:-]*)\s+(?:"([^"]*)"|'([^']*)')\s*>)re");
            for (const RegexMatch& m : entity.findAll(std::string_view(text).substr(open, close - open))) {
                std::string value = m.group(2) ? *m.group(2) : m.group(3).value_or("");
                // A value is put in once, never expanded again: one that names another entity would
                // leave its reference in a category's name, so the workbook is refused instead.
                if (const auto nested = entityReferenceIn(value)) {
                    error = "its entity &" + *m.group(1) + "; refers to the entity &" + *nested +
                            "; (an entity may hold text only)";
                    return std::nullopt;
                }
                // Text only: markup in a value would change the workbook's structure.
                for (std::size_t at; (at = value.find('<')) != std::string::npos;) value.replace(at, 1, "&lt;");
                // emplace keeps the first of two declarations with the same name, which is the one
                // XML makes binding.
                declared.emplace(*m.group(1), std::move(value));
            }
            bodyStart = close;
        }
    }
    // The part up to the closing bracket is copied unchanged, so the declarations themselves are
    // not searched for references.
    std::string out = text.substr(0, bodyStart);
    for (std::size_t i = bodyStart; i < text.size(); ++i) {
        // Character references such as "&#233;" stay as they are, for the XML parser to decode.
        if (text[i] != '&' || i + 1 >= text.size() || text[i + 1] == '#') {
            out.push_back(text[i]);
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && isEntityNameChar(text[end])) ++end;
        const std::string_view name = std::string_view(text).substr(i + 1, end - i - 1);
        // XML's own five entities and stray ampersands are passed on too. Only the ampersand is
        // copied here; the characters after it follow in the next rounds.
        if (end >= text.size() || text[end] != ';' || name == "lt" || name == "gt" || name == "amp" ||
            name == "apos" || name == "quot") {
            out.push_back(text[i]);
            continue;
        }
        const auto found = declared.find(name);
        if (found == declared.end()) {
            error = "it uses the entity &" + std::string(name) + "; without declaring it";
            return std::nullopt;
        }
        out += found->second;
        // Checked after each replacement, so a long value used many times stops the import once
        // the text passes the limit, not after all of it has been built.
        if (out.size() > kMaxCategoryListBytes) {
            error = "its entities make more than 64 MB of text";
            return std::nullopt;
        }
        // Leaves i on the semicolon; the loop's own step moves past it.
        i = end;
    }
    return out;
}

// The workbook's grid as tab-separated lines, or none with `error` set.
std::optional<std::string> gnumericToTsv(const std::string& raw, std::string& error) {
    // Entities go in before parsing because pugixml does not expand those a DOCTYPE declares and
    // would leave the references in the cell text.
    const std::optional<std::string> expanded = withDeclaredEntities(raw, error);
    if (!expanded) return std::nullopt;
    const std::string& text = *expanded;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default);
    if (!parsed) {
        error = std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
        return std::nullopt;
    }
    // Rows and columns sort themselves, whatever order the cells come in. A sheet row without
    // cells has no entry and so gives no line.
    std::map<long, std::map<long, std::string>> grid;
    long widest = -1;
    std::vector<pugi::xml_node> stack{doc};
    while (!stack.empty()) {
        const pugi::xml_node n = stack.back();
        stack.pop_back();
        if (n.type() == pugi::node_element && std::strcmp(n.name(), "gnm:Cell") == 0) {
            const auto row = cellIndex(n.attribute("Row"));
            const auto col = cellIndex(n.attribute("Col"));
            // Must come before the cell is stored: widest sets the number of tabs in every row, so
            // it has to stay within the sheet's limits.
            if (row && col && (*row > kMaxGnumericRow || *col > kMaxGnumericCol)) {
                error = "its cell at Row " + std::to_string(*row) + ", Col " + std::to_string(*col) +
                        " lies beyond a sheet's last row (" + std::to_string(kMaxGnumericRow) + ") or column (" +
                        std::to_string(kMaxGnumericCol) + ")";
                return std::nullopt;
            }
            if (row && col) {
                grid[*row][*col] = innerText(n);
                widest = std::max(widest, *col);
            }
        }
        std::vector<pugi::xml_node> kids;
        for (pugi::xml_node k = n.first_child(); k; k = k.next_sibling())
            if (k.type() == pugi::node_element || k.type() == pugi::node_document) kids.push_back(k);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    // The size is added up before any text is built, because one far cell widens every row. A row
    // costs widest tabs and a line break: with a cell in column 16383, each row takes 16384
    // characters besides its text.
    std::size_t size = 0;
    for (const auto& [row, cells] : grid) {
        size += std::size_t(widest) + 1;
        for (const auto& [col, value] : cells) size += value.size();
    }
    if (size > kMaxCategoryListBytes) {
        error = "the sheet would make more than 64 MB of text";
        return std::nullopt;
    }
    std::string out;
    out.reserve(size);
    bool first = true;
    for (const auto& [row, cells] : grid) {
        if (!first) out += '\n';
        first = false;
        // Empty cells are written out as well, so columns line up with the header. A name in
        // column 1 becomes a tab and the name, which parseCategoryCsvTree reads as one level below
        // the row above.
        for (long col = 0; col <= widest; ++col) {
            if (col > 0) out += '\t';
            const auto it = cells.find(col);
            if (it != cells.end()) out += it->second;
        }
    }
    return out;
}

// A missing key and a null both read as none. A value of another kind throws and is not converted,
// so a number never turns into a description.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw Error(std::string("\"") + key + "\" is not a string");
    return it->get<std::string>();
}

std::string inflateGzip(const std::string& bytes) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and check the gzip trailer,
    // instead of the plain zlib format.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw Error("The file cannot be decompressed");
    // Declared only after the init succeeded, so that every throw below still releases zlib's
    // state.
    struct End {
        z_stream& z;
        ~End() { inflateEnd(&z); }
    } end{z};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    std::string out;
    char buffer[65536];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) throw Error("The file cannot be decompressed");
        out.append(buffer, sizeof buffer - z.avail_out);
        // Checked after each buffer of 64 KB, so a small file that unpacks to a huge one is
        // stopped at most one buffer past the limit.
        if (out.size() > kMaxCategoryListBytes) throw Error("File is too large once decompressed");
        if (rc == Z_STREAM_END) {
            // A file of several gzip members reads as their concatenation.
            if (z.avail_in == 0) break;
            // The reset leaves the input position alone, so the next member is read from the byte
            // after the last one. Trailing bytes that form no gzip member are refused.
            if (inflateReset(&z) != Z_OK) throw Error("The file cannot be decompressed");
            continue;
        }
        // Input used up with room left in the buffer means that inflate has nothing more to give,
        // yet the stream's end was not reached. With a full buffer there may be output still
        // waiting, so the loop goes round again.
        if (z.avail_in == 0 && z.avail_out != 0) throw Error("The file cannot be decompressed: it ends too early");
    }
    return out;
}

}  // namespace

// New categories take these colours in turn. insertCategoryNodes takes its counter modulo 10,
// which must change along with the number of entries.
const char* const kImportColourPalette[10] = {"#6366F1", "#10B981", "#F59E0B", "#EC4899", "#8B5CF6",
                                              "#06B6D4", "#3B82F6", "#EF4444", "#14B8A6", "#F97316"};

// Uses the keys fromMap accepts, in this fixed order. A missing description or group is written as
// null, while an empty list of subcategories is left out. The node's indent and line are not
// written.
nlohmann::ordered_json toMap(const QuickenCategoryNode& node) {
    nlohmann::ordered_json j;
    j["name"] = node.name;
    j["type"] = node.type;
    j["description"] = node.description ? nlohmann::ordered_json(*node.description) : nlohmann::ordered_json(nullptr);
    j["categoryGroup"] =
        node.categoryGroup ? nlohmann::ordered_json(*node.categoryGroup) : nlohmann::ordered_json(nullptr);
    j["isTaxDeductible"] = node.isTaxDeductible;
    if (!node.subcategories.empty()) {
        nlohmann::ordered_json kids = nlohmann::ordered_json::array();
        for (const auto& child : node.subcategories) kids.push_back(toMap(child));
        j["subcategories"] = std::move(kids);
    }
    return j;
}

// Builds one node and, by recursion, those below it. A fault anywhere in the tree throws, so no
// partial tree is returned. A missing type reads as "expense", the same as in a CSV row.
QuickenCategoryNode fromMap(const nlohmann::json& object, int depth) {
    if (depth > kMaxCategoryDepth) throw Error("The category tree nests deeper than 64 levels");
    if (!object.is_object()) throw Error("A category is not an object");
    // A key of another program's format would drop what it holds without a word ("children").
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& key = it.key();
        if (key != "name" && key != "type" && key != "description" && key != "categoryGroup" &&
            key != "isTaxDeductible" && key != "subcategories")
            throw Error("A category has the key \"" + key +
                        "\", which a category list does not use: its keys are \"name\", \"type\", \"description\", "
                        "\"categoryGroup\", \"isTaxDeductible\" and \"subcategories\" for the categories under it");
    }
    QuickenCategoryNode node;
    const auto name = object.find("name");
    if (name == object.end() || !name->is_string()) throw Error("A category has no \"name\" text");
    node.name = name->get<std::string>();
    node.type = optionalText(object, "type").value_or("expense");
    node.description = optionalText(object, "description");
    node.categoryGroup = optionalText(object, "categoryGroup");
    if (const auto tax = object.find("isTaxDeductible"); tax != object.end() && !tax->is_null()) {
        if (!tax->is_boolean()) throw Error("\"isTaxDeductible\" is not true or false");
        node.isTaxDeductible = tax->get<bool>();
    }
    if (const auto kids = object.find("subcategories"); kids != object.end() && !kids->is_null()) {
        if (!kids->is_array()) throw Error("\"subcategories\" is not a list");
        for (const auto& child : *kids) node.subcategories.push_back(fromMap(child, depth + 1));
    }
    return node;
}

// A line with n separators gives n + 1 cells, and an empty line gives one empty cell.
// Tab-separated cells keep their quotes. With another separator the quotes only shield it and are
// dropped: "Food, Dining",Expense gives two cells, the first being Food, Dining.
std::vector<std::string> splitCategoryCsvFields(std::string_view line, char separator) {
    std::vector<std::string> cells;
    if (separator == '\t') {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == '\t') {
                cells.emplace_back(line.substr(start, i - start));
                start = i + 1;
            }
        }
        return cells;
    }
    std::string cell;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            cells.push_back(std::move(cell));
            // The moved-from string has no promised content, so it is cleared before the next cell
            // is gathered.
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.push_back(std::move(cell));
    return cells;
}

// Builds the tree from indentation, empty leading cells and "Parent:Child" paths. With "Auto" at
// 0, "Fuel" at 2 and "Home" at 0, Fuel goes under Auto and Home starts a new root. Only lines left
// out for their depth go into notRead, counted from 1; blank, title and total rows are passed over
// without being reported.
std::vector<QuickenCategoryNode> parseCategoryCsvTree(std::string_view text, std::vector<std::size_t>* notRead) {
    std::vector<QuickenCategoryNode> roots;
    const auto lines = text::splitLines(text);
    if (lines.empty()) return roots;

    std::optional<std::size_t> header;
    // The first line that looks like a header is taken, and the lines above it are dropped as
    // titles.
    for (std::size_t i = 0; i < lines.size() && !header; ++i)
        if (isHeaderLine(lines[i])) header = i;
    // Only the header decides on tabs. A list without one is split at commas, and its leading tabs
    // then count as indentation.
    const char separator = header && contains(lines[*header], "\t") ? '\t' : ',';
    const Columns columns = header ? columnsOf(lines[*header], separator) : Columns{};
    // The header's width up to its last named cell: a row wider than it by its empty leading cells
    // holds its other cells shifted by as many.
    std::size_t headerWidth = 0;
    if (header) {
        const auto cells = splitCategoryCsvFields(lines[*header], separator);
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (!text::trimWhitespace(withoutQuotes(cells[i])).empty()) headerWidth = i + 1;
    }
    const auto skipped = [notRead](std::size_t line) {
        if (notRead && (notRead->empty() || notRead->back() != line)) notRead->push_back(line);
    };

    // The path from a root down to the node placed last, with indents strictly rising from bottom
    // to top.
    std::vector<QuickenCategoryNode*> open;
    for (std::size_t l = header ? *header + 1 : 0; l < lines.size(); ++l) {
        const std::string_view line = lines[l];
        if (text::trimWhitespace(line).empty()) continue;
        const auto cells = splitCategoryCsvFields(line, separator);
        // Empty cells before the name nest the row under the one above, a level for each.
        std::size_t leading = 0;
        if (columns.name) {
            while (*columns.name + leading < cells.size() &&
                   text::trimWhitespace(withoutQuotes(cells[*columns.name + leading])).empty())
                ++leading;
            if (*columns.name + leading >= cells.size()) continue;
        }
        // Other cells move along with the name only if the row is wide enough. Under
        // "Category,Type", the row ",Rent,Expense" has 3 cells, so the type is read from cell 2.
        // Under "Category,,Type" the same row is not wider than the header, so nothing shifts and
        // the type is again cell 2.
        const std::size_t shift = cells.size() >= headerWidth + leading ? leading : 0;
        // The name column is recognised by its address, so callers must pass columns.name itself;
        // a copy would be moved by shift instead of leading.
        const auto cellAt = [&cells, leading, shift, &columns](const std::optional<std::size_t>& column) -> const std::string* {
            if (!column) return nullptr;
            const std::size_t at = *column + (&column == &columns.name ? leading : shift);
            return at < cells.size() ? &cells[at] : nullptr;
        };
        const std::string* nameCell = cellAt(columns.name);
        // Kept untrimmed, because indentationOf needs the blanks in front of the name.
        const std::string rawName = nameCell ? *nameCell : std::string();
        if (text::trimWhitespace(rawName).empty()) continue;

        const std::string* typeCell = cellAt(columns.type);
        // Matching is by part of the word: "Income" or "Revenue account" makes an income category,
        // while a blank cell, a short row or an unknown word leaves an expense.
        const std::string typeText = typeCell ? text::lowerCase(text::trimWhitespace(*typeCell)) : "expense";
        const bool income = contains(typeText, "inc") || contains(typeText, "revenue") || contains(typeText, "deposit");
        const std::string* taxCell = cellAt(columns.tax);
        const bool taxDeductible = taxCell && !text::trimWhitespace(*taxCell).empty();
        // A column the row does not reach gives none, but a blank cell gives an empty text.
        const auto cleaned = [&](const std::optional<std::size_t>& column) -> std::optional<std::string> {
            if (!column) return std::nullopt;
            const std::string* cell = cellAt(column);
            if (cell == nullptr) return std::nullopt;
            return withoutQuotes(text::trimWhitespace(*cell));
        };
        const std::optional<std::string> description = cleaned(columns.description);
        const std::optional<std::string> group = cleaned(columns.group);

        // Titles, repeated headers and sum rows are no categories. "total" and "qdata" count
        // anywhere in the name.
        const std::string probe = probeOf(rawName);
        if (probe == "category list" || probe == "category" || contains(probe, "total") || contains(probe, "qdata"))
            continue;
        // Puts blanks and empty leading cells on one scale, 3 for each cell, so both ways of
        // nesting compare with each other.
        const int indent = indentationOf(rawName) + 3 * int(leading);
        const std::string name = text::trimWhitespace(withoutQuotes(rawName));
        if (name.empty()) continue;

        std::vector<std::string> parts;
        // Splits a path at its colons and drops empty parts, so "Auto::Fuel" gives Auto and Fuel,
        // and a name of colons alone adds no category.
        const auto addPath = [&parts](const std::string& path) {
            std::size_t start = 0;
            for (std::size_t i = 0; i <= path.size(); ++i) {
                if (i != path.size() && path[i] != ':') continue;
                std::string part = text::trimWhitespace(std::string_view(path).substr(start, i - start));
                if (!part.empty()) parts.push_back(std::move(part));
                start = i + 1;
            }
        };
        addPath(name);
        // "Housing,Rent": the second cell names a child of the first.
        const std::optional<std::size_t> childColumn =
            columns.child && *columns.child > *columns.name ? columns.child : std::nullopt;
        if (const std::string* childCell = cellAt(childColumn)) addPath(withoutQuotes(*childCell));
        // A path deeper than the tree may nest is not a category list a person wrote.
        if (parts.size() > std::size_t(kMaxCategoryDepth)) {
            skipped(l + 1);
            continue;
        }

        // Each part lies 3 deeper than the one before, so "Auto:Fuel" at 0 gives Auto at 0 and
        // Fuel at 3. A following "Auto:Service" closes both and adds a second Auto node; the two
        // become one category only in insertCategoryNodes, by their equal key.
        for (std::size_t p = 0; p < parts.size(); ++p) {
            QuickenCategoryNode node;
            node.name = parts[p];
            node.type = income ? "income" : "expense";
            node.description = description;
            node.categoryGroup = group;
            node.isTaxDeductible = taxDeductible;
            node.indent = indent + 3 * int(p);
            node.line = l + 1;
            while (!open.empty() && open.back()->indent >= node.indent) open.pop_back();
            // The new node would be one level too deep. Parts of this path already placed stay in
            // the tree, and the rest of it is left out.
            if (open.size() >= std::size_t(kMaxCategoryDepth)) {
                skipped(l + 1);
                break;
            }
            // Growing this list may move its elements, but no pointer in open refers to them: an
            // earlier sibling has an indent at least as large and was popped just before. Pushing
            // before that pop would leave dangling pointers.
            std::vector<QuickenCategoryNode>& siblings = open.empty() ? roots : open.back()->subcategories;
            siblings.push_back(std::move(node));
            open.push_back(&siblings.back());
        }
    }
    return roots;
}

// On failure this logs the reason and hands back the text it was given, so the result alone does
// not tell a caller that the workbook could not be read. importCategoryTree does not use it and
// throws instead.
std::string convertGnumericToTsv(const std::string& text) {
    std::string error;
    if (auto tsv = gnumericToTsv(text, error)) return *tsv;
    logLine(kTag, "Warning: Failed to parse Gnumeric XML: " + error);
    return text;
}

// The same name may stand under different parents, so the parent is part of the key: " Fuel "
// under 7 gives "7:fuel", and "Auto" without a parent gives "root:auto". Case and outer blanks
// make no difference.
std::string categoryPlacementKey(std::optional<std::int64_t> parentId, std::string_view name) {
    return (parentId ? std::to_string(*parentId) : std::string("root")) + ":" +
           text::lowerCase(text::trimWhitespace(name));
}

// A category is settled before its children, because they need its id as their parent. One already
// known keeps its stored type, colour and description, and only its missing children are added.
// knownKeys must hold the stored categories beforehand, and the caller provides the transaction,
// since a throw here leaves earlier rows inserted.
void insertCategoryNodes(store::BooksDatabase& database, CategoryInsertion& insertion,
                         const std::vector<QuickenCategoryNode>& nodes, std::optional<std::int64_t> parentId) {
    for (const QuickenCategoryNode& node : nodes) {
        const std::string key = categoryPlacementKey(parentId, node.name);
        std::int64_t id = 0;
        if (const auto known = insertion.knownKeys.find(key); known != insertion.knownKeys.end()) {
            id = known->second;
            // Counted once, however often the file names it. Ids made in this run are put in met
            // as well, so a repeated new category is not reported as already stored.
            if (insertion.met.insert(id).second) ++insertion.summary.alreadyStored;
        } else {
            store::CategoriesCompanion row = store::CategoriesCompanion::insert(node.name);
            row.type = node.type;
            row.color = std::string(kImportColourPalette[insertion.colourCounter % 10]);
            row.isTaxDeductible = node.isTaxDeductible;
            row.description = node.description;
            row.categoryGroup = node.categoryGroup;
            row.parentCategoryId = parentId;
            id = database.insert(row);
            ++insertion.colourCounter;
            // Lets a later node with the same placement find this row instead of inserting it
            // twice.
            insertion.knownKeys[key] = id;
            insertion.met.insert(id);
            if (parentId)
                ++insertion.summary.subcategoriesLinked;
            else
                ++insertion.summary.parentsAdded;
            insertion.summary.sampleNames.push_back(node.name);
        }
        if (!node.subcategories.empty()) insertCategoryNodes(database, insertion, node.subcategories, id);
    }
}

namespace {

std::string shortened(const std::string& name) { return clipForMessage(name); }

// Walks depth first and throws at the first bad name. The line is given only when the node has
// one, and the parents are joined with colons, as they would be written in a list.
void checkNodes(const std::vector<QuickenCategoryNode>& nodes, const std::string& parentPath) {
    for (const auto& node : nodes) {
        const std::string where = node.line > 0 ? "Line " + std::to_string(node.line) + ": the category "
                                                : "The category ";
        const std::string name = text::trimWhitespace(node.name);
        if (name.empty())
            throw Error((node.line > 0 ? "Line " + std::to_string(node.line) + ": a category" : std::string("A category")) +
                        (parentPath.empty() ? std::string() : " under \"" + parentPath + "\"") +
                        " has no name. Name it in the file and import the list again.");
        // Measures the name as it will be inserted, outer blanks included, though the message
        // shows it trimmed.
        if (categoryNameLength(node.name) > kMaxCategoryNameLength)
            throw Error(where + "\"" + shortened(name) + "\" is longer than " + std::to_string(kMaxCategoryNameLength) +
                        " characters. Shorten it in the file and import the list again; nothing was imported.");
        checkNodes(node.subcategories, parentPath.empty() ? name : parentPath + ":" + name);
    }
}

// A statement picked by mistake: its tags or records would become categories.
std::optional<std::string> statementKindOf(std::string_view text) {
    // Looks at the first 4096 bytes only. The text is lower-cased, so the marks compared with it
    // must be lower case too.
    const std::string head = text::lowerCase(text.substr(0, 4096));
    if (contains(head, "ofxheader") || contains(head, "<ofx>") || contains(head, "<ofx ") || contains(head, "<?ofx"))
        return std::string("an OFX/QFX bank statement");
    // These are prefixes: "!type:oth" covers both "!Type:Oth A" and "!Type:Oth L".
    for (const char* section : {"!type:bank", "!type:ccard", "!type:cash", "!type:invst", "!type:oth", "!account"})
        if (contains(head, section)) return std::string("a QIF bank statement");
    return std::nullopt;
}

}  // namespace

// Call it before the first insert: its message for a long name says that nothing was imported.
void checkCategoryTree(const std::vector<QuickenCategoryNode>& nodes) { checkNodes(nodes, ""); }

// Counts UTF-16 units: a character from U+10000 up counts as two, so "Car" followed by one emoji
// such as U+1F697 is 5 long. The text must be valid UTF-8, as the GLib steps do not check it.
std::size_t categoryNameLength(std::string_view name) {
    std::size_t n = 0;
    for (const char* p = name.data(); p < name.data() + name.size(); p = g_utf8_next_char(p))
        n += g_utf8_get_char(p) >= 0x10000 ? 2 : 1;
    return n;
}

CategoryImportSummary importCategoryTree(std::string text, store::BooksDatabase& database) {
    text = text::trimWhitespace(text);
    // A byte order mark would hide the opening "<?xml", "[" or "{" from the tests below. Blanks
    // may follow it, hence the second trim.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text = text::trimWhitespace(std::string_view(text).substr(3));
    // Comes before the workbook test, since an OFX statement may also open with "<?xml" and would
    // fail there with a less helpful message.
    if (const auto kind = statementKindOf(text)) {
        throw Error("This file is " + *kind +
                    ", not a category list. Import statements with Import Statement; pick a category list here "
                    "(CSV, TSV, JSON or Gnumeric).");
    }

    if (text.rfind("<?xml", 0) == 0 || contains(text, "<gnm:Workbook")) {
        std::string error;
        std::optional<std::string> tsv = gnumericToTsv(text, error);
        if (!tsv) {
            logLine(kTag, "Warning: Failed to parse Gnumeric XML: " + error);
            // Read on as a plain list, the XML would become categories named after its markup.
            throw Error("the workbook cannot be read: " + error);
        }
        text = std::move(*tsv);
    }

    std::vector<QuickenCategoryNode> nodes;
    std::vector<std::size_t> linesNotRead;
    // The first character alone decides. An array holds one root category per element, and a
    // single object is itself one root.
    if (text.rfind("[", 0) == 0 || text.rfind("{", 0) == 0) {
        try {
            const nlohmann::json json = nlohmann::json::parse(text);
            if (json.is_array()) {
                for (const auto& element : json) nodes.push_back(fromMap(element));
            } else if (json.is_object()) {
                nodes.push_back(fromMap(json));
            }
        } catch (const std::exception& e) {
            logLine(kTag, std::string("Warning: JSON decode failed, falling back to CSV/TSV tree converter: ") + e.what());
            // JSON syntax read as a plain list would store categories such as "{name: Auto".
            throw Error(std::string("the category tree cannot be read: ") + e.what());
        }
    } else {
        nodes = parseCategoryCsvTree(text, &linesNotRead);
    }

    // Reached by an empty JSON array as well as by a list whose rows were all passed over.
    if (nodes.empty()) {
        throw Error("The file holds no category. A category list has one category per line under a header such "
                    "as \"Category\", nested by indentation or written as \"Parent:Child\".");
    }
    checkCategoryTree(nodes);

    // Logged ahead of the transaction, so the tree as read is in the log even if an insert then
    // fails.
    nlohmann::ordered_json tree = nlohmann::ordered_json::array();
    for (const auto& node : nodes) tree.push_back(toMap(node));
    logLine(kTag, "Structured JSON Tree:\n" + tree.dump(2));

    // Loaded with the stored categories first, so importing the same list again finds their keys
    // and inserts no second copy.
    CategoryInsertion insertion;
    for (const store::Category& c : database.allCategories())
        insertion.knownKeys[categoryPlacementKey(c.parentCategoryId, c.name)] = c.id;
    // One transaction: a failure midway leaves the books as they were.
    database.transaction([&] { insertCategoryNodes(database, insertion, nodes, std::nullopt); });
    insertion.summary.linesNotRead = std::move(linesNotRead);
    logLine(kTag, "Successfully imported " + std::to_string(insertion.summary.parentsAdded) + " parent categories and " +
                      std::to_string(insertion.summary.subcategoriesLinked) + " subcategories from JSON Tree.");
    return insertion.summary;
}

// The bytes 1F 8B open every gzip file, so compression is told from the content and not the file
// name.
std::string decodeCategoryListBytes(std::string bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F && static_cast<unsigned char>(bytes[1]) == 0x8B)
        bytes = inflateGzip(bytes);
    // Runs on the unpacked text, and categoryNameLength depends on it. With a length given, GLib
    // also refuses zero bytes.
    if (!g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) throw Error("The file is not UTF-8 text");
    return bytes;
}

std::string readCategoryListFile(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw Error("Cannot read " + path + ": " + std::strerror(errno));
    // A directory, pipe or device has no size that tells how much to read, so it is refused before
    // it is opened.
    if (!S_ISREG(st.st_mode)) throw Error(path + " is not a regular file");
    // Checked before the buffer is allocated. For a gzip file this limits the packed size, and
    // inflateGzip applies the same limit to the result.
    if (std::size_t(st.st_size) > kMaxCategoryListBytes) throw Error("File is too large");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot read " + path);
    std::string bytes(std::size_t(st.st_size), '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // If the file shrank after its size was taken, the unread zero bytes at the end are cut off.
    bytes.resize(std::size_t(in.gcount()));
    return decodeCategoryListBytes(std::move(bytes));
}

}  // namespace kebro::intake
