// Category lists in their three forms, read and added to real books: the tree reader's cases, the
// JSON tree, the workbook, placement and colours, and the caps on outside files.
#include "intake/category_list_import.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include <string>
#include <vector>

#include "accounts/category_fixtures.h"
#include "intake/ofx_fixtures.h"
#include "platform/error.h"
#include "platform/log.h"
#include "support/test_env.h"

namespace kebro::intake {
namespace {

// "Auto(expense,tax)[Fuel]" style outline of a tree, for compact expectations.
std::string outline(const std::vector<QuickenCategoryNode>& nodes) {
    std::string out;
    for (const auto& n : nodes) {
        // Every recursive call has its own string, so the blank separates siblings and never
        // follows an opening bracket.
        if (!out.empty()) out += " ";
        // A description that is present but empty still prints, as ",d=", which tells an empty
        // cell from a list without that column.
        out += n.name + "(" + n.type + (n.isTaxDeductible ? ",tax" : "") +
               (n.description ? ",d=" + *n.description : "") + ")";
        if (!n.subcategories.empty()) out += "[" + outline(n.subcategories) + "]";
    }
    return out;
}

std::string gzip(const std::string& data) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings made by deflateInit2, so it is asked for afterwards. A
    // buffer this large lets a single deflate call with Z_FINISH take all the input.
    std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // The buffer was sized for the worst case, so it is cut to the bytes really written.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(CategoryCsvTree, ReaderCases) {
    struct Case {
        const char* name;
        std::string text;
        std::string tree;
    };
    // Each expected tree is the outline of what the reader returns, before anything is stored.
    // Repeated parents stay separate nodes here: "Auto:Fuel" and "Auto: Insurance :" give two
    // Autos, which importCategoryTree later joins. Indentation is relative: C is indented by three
    // blanks and D by two, yet both go under A, the nearest earlier line with less indentation. In
    // the list that starts with ",Child", the first Child has no line above it to belong to, so it
    // becomes a top-level category.
    const std::vector<Case> cases = {
        {"header with quoted cells and indentation",
         "\"Category\",\"TYPE\",Description,Tax\nAuto,Expense,Car costs,Tax\n\"  Fuel\",Expense,,\n",
         "Auto(expense,tax,d=Car costs)[Fuel(expense,d=)]"},
        {"tab header: commas are ordinary", "Category\tType\nAuto, Car\tIncome\n", "Auto, Car(income)"},
        {"paths", "Auto:Fuel\nAuto: Insurance :\n", "Auto(expense)[Fuel(expense)] Auto(expense)[Insurance(expense)]"},
        {"indent by tab and by blanks",
         "Category\nA\n\tB\n   C\n  D\nE\n  F\n  G\n",
         "A(expense)[B(expense) C(expense) D(expense)] E(expense)[F(expense) G(expense)]"},
        {"types", "Category,Type\nA,Income\nB,Other Revenue\nC,deposit\nD,Transfer\nE,\nF,Expense\n",
         "A(income) B(income) C(income) D(expense) E(expense) F(expense)"},
        {"tax cell holding No", "Category,Tax Related\nA,No\nB,\n", "A(expense,tax) B(expense)"},
        {"titles and totals skipped", "Category List\nCategory,Type\nA,Expense\nTotal Expenses,\nQDATA stuff\n",
         "A(expense)"},
        {"header among other lines", "Exported 2024\nsome title\nCategory Name,Group\nA,Home\n", "A(expense)"},
        {"no header: the second cell names a child of the first",
         "Food,Groceries,Yes\n\"Rent, Flat\",x\n\nHousing\nHousing,Rent\nHousing,\n",
         "Food(expense)[Groceries(expense)] Rent, Flat(expense)[x(expense)] Housing(expense) "
         "Housing(expense)[Rent(expense)] Housing(expense)"},
        {"a subcategory column", "Category,Subcategory,Type\nSalary,,Income\nSalary,Bonus,Income\nAuto:Fuel,Diesel\n",
         "Salary(income) Salary(income)[Bonus(income)] Auto(expense)[Fuel(expense)[Diesel(expense)]]"},
        {"a column of another kind names no child", "Category,Hidden\nFood,Yes\n", "Food(expense)"},
        {"CRLF and CR", "Category\r\nA\r\n B\rC", "A(expense)[B(expense)] C(expense)"},
        {"empty leading cells nest as indentation does, the other cells shifted along",
         "Category\tType\nFood\tExpense\n\tGroceries\tIncome\n\t\tOrganic\n\tDining\nSalary\tIncome\n",
         "Food(expense)[Groceries(income)[Organic(expense)] Dining(expense)] Salary(income)"},
        {"empty leading cells without a header", ",Child\nTop\n,Child\n,,Grandchild\n",
         "Child(expense) Top(expense)[Child(expense)[Grandchild(expense)]]"},
    };
    for (const Case& c : cases) EXPECT_EQ(outline(parseCategoryCsvTree(c.text)), c.tree) << c.name;
}

TEST(CategoryCsvTree, FieldsSplitAtCommasOutsideQuotes) {
    // With commas, quotes only switch the splitting off and on and are dropped, so even the
    // doubled quote in "d""e" leaves de. With tabs, quotes are ordinary text and stay in the
    // field. An empty line still yields one empty field.
    EXPECT_EQ(splitCategoryCsvFields("a,\"b,c\",,\"d\"\"e\"", ','),
              (std::vector<std::string>{"a", "b,c", "", "de"}));
    EXPECT_EQ(splitCategoryCsvFields("a\t\"b\"\t", '\t'), (std::vector<std::string>{"a", "\"b\"", ""}));
    EXPECT_EQ(splitCategoryCsvFields("", ','), (std::vector<std::string>{""}));
}

TEST(CategoryCsvTree, AbsurdPathsAndIndentsDoNotNestBeyondTheCap) {
    std::string path = "A";
    // Builds one path of 10001 names, far deeper than the cap.
    for (int i = 0; i < 10000; ++i) path += ":x" + std::to_string(i);
    std::vector<std::size_t> notRead;
    // The path is left out whole rather than cut short, so B is the only node, and the path's line
    // is reported, counting from 1.
    EXPECT_TRUE(parseCategoryCsvTree(path + "\nB\n", &notRead).size() == 1);
    EXPECT_EQ(notRead, std::vector<std::size_t>{1});
    std::string ladder;
    // Line i is indented by i blanks, so each name is a child of the one before and line n would
    // sit at depth n.
    for (int i = 0; i < 200; ++i) ladder += std::string(std::size_t(i), ' ') + "n" + std::to_string(i) + "\n";
    // Emptied so that the line reported for the path is not counted among the ladder's.
    notRead.clear();
    const auto nodes = parseCategoryCsvTree(ladder, &notRead);
    // Every line deeper than the cap is reported and the rest are kept, so the first reported line
    // is the one just after the cap. The assertion also guards the call to front() below.
    ASSERT_EQ(notRead.size(), 200u - kMaxCategoryDepth);
    EXPECT_EQ(notRead.front(), std::size_t(kMaxCategoryDepth) + 1);
    int depth = 0;
    // Follows the first child from level to level. The ladder has no siblings, so this counts its
    // full depth.
    for (const QuickenCategoryNode* n = &nodes.front(); n; n = n->subcategories.empty() ? nullptr : &n->subcategories.front())
        ++depth;
    EXPECT_EQ(depth, kMaxCategoryDepth);
}

TEST(CategoryWorkbook, CellsBecomeTabSeparatedLines) {
    // The cells are out of order on purpose. The highest column is 3, so each line is padded to
    // four cells; Row 1 has no cells and gets no line. The later of two cells at the same place
    // wins, so "Expense" replaces "old", and the cell whose Row is "x" is ignored.
    const std::string xml =
        "<?xml version=\"1.0\"?><gnm:Workbook xmlns:gnm=\"http://www.gnumeric.org/v10.dtd\"><gnm:Sheets><gnm:Sheet>"
        "<gnm:Cells><gnm:Cell Row=\"0\" Col=\"0\">Category</gnm:Cell><gnm:Cell Row=\"0\" Col=\"3\">Tax</gnm:Cell>"
        "<gnm:Cell Row=\"2\" Col=\"1\">old</gnm:Cell><gnm:Cell Row=\"2\" Col=\"1\">Expense</gnm:Cell>"
        "<gnm:Cell Row=\"2\" Col=\"0\">Auto</gnm:Cell><gnm:Cell Row=\"x\" Col=\"0\">junk</gnm:Cell>"
        "</gnm:Cells></gnm:Sheet></gnm:Sheets></gnm:Workbook>";
    EXPECT_EQ(convertGnumericToTsv(xml), "Category\t\t\tTax\nAuto\tExpense\t\t");
    // Entities the workbook declares are its text; XML's own and character references as ever.
    EXPECT_EQ(convertGnumericToTsv("<?xml version=\"1.0\"?><!DOCTYPE gmr:Workbook [<!ENTITY x \"Caf\u00e9 <b>\">]>"
                                   "<gnm:Workbook><gnm:Cell Row=\"0\" Col=\"0\">&x; &amp; &#233;</gnm:Cell>"
                                   "</gnm:Workbook>"),
              "Caf\u00e9 <b> & \u00e9");
    // Well-formed XML without any cell gives empty text, whereas XML that cannot be parsed comes
    // back unchanged with a warning in the log.
    EXPECT_EQ(convertGnumericToTsv("<?xml version=\"1.0\"?><a/>"), "");
    // The capture has to exist before the call whose warning it is to hold.
    LogCapture log;
    EXPECT_EQ(convertGnumericToTsv("<?xml <broken"), "<?xml <broken");
    EXPECT_TRUE(log.containsSubstring("[QuickenCategoryCsvParser] Warning: Failed to parse Gnumeric XML: "));
}

TEST(CategoryJsonTree, NodesReadWithDefaultsAndRefuseWrongTypes) {
    // Missing keys take their defaults, and a null type reads as a missing one does: both nodes
    // end up as expense.
    const auto node = fromMap(nlohmann::json::parse(R"({"name":"Auto","subcategories":[{"name":"Fuel","type":null}]})"));
    EXPECT_EQ(outline({node}), "Auto(expense)[Fuel(expense)]");
    // Compared as text, so the order of the keys is held too. Unset values are written as null,
    // but "subcategories" is left out for a node without children, as for Fuel.
    EXPECT_EQ(toMap(node).dump(), R"({"name":"Auto","type":"expense","description":null,"categoryGroup":null,)"
                                  R"("isTaxDeductible":false,"subcategories":[{"name":"Fuel","type":"expense",)"
                                  R"("description":null,"categoryGroup":null,"isTaxDeductible":false}]})");
    // In turn: no name, a name that is a number, text where a boolean belongs, an object where the
    // list of children belongs, and a child that is no object.
    for (const char* bad : {R"({"type":"income"})", R"({"name":5})", R"({"name":"A","isTaxDeductible":"yes"})",
                            R"({"name":"A","subcategories":{}})", R"({"name":"A","subcategories":[1]})"})
        EXPECT_THROW(fromMap(nlohmann::json::parse(bad)), Error) << bad;
    // Another program's key is refused by name rather than dropped with what it holds.
    try {
        fromMap(nlohmann::json::parse(R"({"name":"Auto","children":[{"name":"Fuel"}]})"));
        ADD_FAILURE() << "\"children\" was dropped";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  "A category has the key \"children\", which a category list does not use: its keys are \"name\", "
                  "\"type\", \"description\", \"categoryGroup\", \"isTaxDeductible\" and \"subcategories\" for the "
                  "categories under it");
    }
}

// Each test gets its own books. They start with seeded categories, so tests compare count() with a
// value taken before the import instead of expecting a fixed total.
class CategoryImportTest : public ::testing::Test {
protected:
    store::BooksDatabase& db() { return books.db(); }
    std::size_t count() { return db().allCategories().size(); }
    accounts::test::BooksScope books;
};

// A workbook that cannot be read whole is refused saying why, never read as no category at all.
TEST_F(CategoryImportTest, WorkbookRefusalsNameTheCellOrEntity) {
    // Every case also holds a readable Category cell, so a reader that merely skipped the bad cell
    // would not throw and the test would fail.
    const std::string head = "<?xml version=\"1.0\"?><gnm:Workbook><gnm:Cell Row=\"0\" Col=\"0\">Category</gnm:Cell>";
    // The first cell lies past the last row a sheet may have, the second uses an entity nobody
    // declared, and the third uses an entity built from another. Refusing nested entities keeps a
    // short declaration from multiplying into a huge text.
    const std::pair<std::string, std::string> cases[] = {
        {head + "<gnm:Cell Row=\"99999999\" Col=\"0\">far</gnm:Cell></gnm:Workbook>",
         "the workbook cannot be read: its cell at Row 99999999, Col 0 lies beyond a sheet's last row (1048575) or "
         "column (16383)"},
        {head + "<gnm:Cell Row=\"1\" Col=\"0\">&x;</gnm:Cell></gnm:Workbook>",
         "the workbook cannot be read: it uses the entity &x; without declaring it"},
        {"<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY lol1 \"lol\"><!ENTITY lol2 \"&lol1;&lol1;\">]>"
         "<gnm:Workbook><gnm:Cell Row=\"0\" Col=\"0\">Category</gnm:Cell>"
         "<gnm:Cell Row=\"1\" Col=\"0\">&lol2;</gnm:Cell></gnm:Workbook>",
         "the workbook cannot be read: its entity &lol2; refers to the entity &lol1; (an entity may hold text only)"},
    };
    const std::size_t before = count();
    for (const auto& [xml, expected] : cases) {
        try {
            importCategoryTree(xml, db());
            ADD_FAILURE() << expected;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), expected);
        }
    }
    // Checked once after the loop: none of the refused workbooks may have left a category behind.
    EXPECT_EQ(count(), before);
}

// Only what an import creates counts as added; what the books already hold is counted apart.
TEST_F(CategoryImportTest, ImportingTwiceInsertsOnceAndCountsOnlyWhatItAdds) {
    // A byte order mark and two blanks stand before the header, which must still be recognised as
    // one.
    const std::string list = "\xEF\xBB\xBF  Category,Type\nAuto:Fuel,Expense\nAuto:Insurance,Expense\nSalary,Income\n";
    const std::size_t before = count();
    LogCapture log;
    const auto first = importCategoryTree(list, db());
    // Three rows make four categories: Auto and Salary at the top, Fuel and Insurance under the
    // one Auto that the first two rows share.
    EXPECT_EQ(first.parentsAdded, 2);
    EXPECT_EQ(first.subcategoriesLinked, 2);
    EXPECT_EQ(first.alreadyStored, 0) << "the second row's Auto is the first row's, not one stored before";
    EXPECT_EQ(first.sampleNames, (std::vector<std::string>{"Auto", "Fuel", "Insurance", "Salary"}));
    EXPECT_EQ(count(), before + 4);
    EXPECT_TRUE(log.contains("[QuickenCategoryCsvParser] Successfully imported 2 parent categories and 2 subcategories "
                             "from JSON Tree."));
    EXPECT_TRUE(log.containsSubstring("[QuickenCategoryCsvParser] Structured JSON Tree:\n[\n  {\n    \"name\": \"Auto\""));
    // The same list again finds all four in place, so nothing is inserted and no sample names are
    // given.
    const auto second = importCategoryTree(list, db());
    EXPECT_EQ(count(), before + 4);
    EXPECT_EQ(second.parentsAdded, 0);
    EXPECT_EQ(second.subcategoriesLinked, 0);
    EXPECT_EQ(second.alreadyStored, 4) << "Auto counts once";
    EXPECT_TRUE(second.sampleNames.empty());
    const auto salary = books.named("Salary");
    ASSERT_EQ(salary.size(), 1u);
    EXPECT_EQ(salary[0].type, "income");
}

// Category,Subcategory pairs: each pair's second cell is a child of the first, and the parents the
// file repeats are not categories the books held before.
TEST_F(CategoryImportTest, PairsNameChildrenAndRepeatsAreNotAlreadyStored) {
    // Transport is in the books before the count is taken, so the list adds five categories:
    // Housing and the four children.
    books.add("Transport");
    const std::size_t before = count();
    const auto summary =
        importCategoryTree("Housing\nHousing,Rent\nHousing,Utilities\nTransport,Fuel\nTransport,Parking\n", db());
    EXPECT_EQ(summary.parentsAdded, 1);
    EXPECT_EQ(summary.subcategoriesLinked, 4);
    EXPECT_EQ(summary.alreadyStored, 1) << "Transport, stored before, counts once";
    EXPECT_EQ(count(), before + 5);
    for (const auto& [child, parent] : std::vector<std::pair<std::string, std::string>>{
             {"Rent", "Housing"}, {"Utilities", "Housing"}, {"Fuel", "Transport"}, {"Parking", "Transport"}}) {
        const auto up = books.named(parent);
        // Exactly one parent of that name must exist before its id is used below; a second Housing
        // would mean the repeated rows were not joined.
        ASSERT_EQ(up.size(), 1u) << parent;
        int under = 0;
        // Adds one for each category of that name directly under this parent. Others of the same
        // name elsewhere in the books do not count.
        for (const auto& c : books.named(child)) under += c.parentCategoryId == up[0].id;
        EXPECT_EQ(under, 1) << child;
    }
}

TEST_F(CategoryImportTest, PlacementMatchesByParentAndTrimmedLowerCasedName) {
    // Stored in lower case without the trailing blank the list has. The two must still match, so
    // that only Groceries is new.
    const auto food = books.add("food");
    const auto elsewhere = books.add("Elsewhere");
    books.add("groceries", elsewhere);
    const std::size_t before = count();
    importCategoryTree("[{\"name\":\"Food \",\"subcategories\":[{\"name\":\"Groceries\"}]}]", db());
    EXPECT_EQ(count(), before + 1);
    // The seeded top-level Groceries and the one under Elsewhere are other places: one more, under food.
    int underFood = 0;
    for (const auto& c : books.named("Groceries")) underFood += c.parentCategoryId == food;
    EXPECT_EQ(underFood, 1);
    // A category without a parent is keyed under "root", and both trimming and lower-casing apply
    // to the name, accented letters included.
    EXPECT_EQ(categoryPlacementKey(std::nullopt, " ÉTÉ "), "root:été");
}

TEST_F(CategoryImportTest, ColoursTurnOnInsertsOnly) {
    // Known is already stored and comes first in the list. If it used up a colour, C1 would not
    // get the first one.
    books.add("Known");
    std::string json = "[{\"name\":\"Known\"}";
    for (int i = 1; i <= 11; ++i) json += ",{\"name\":\"C" + std::to_string(i) + "\"}";
    json += "]";
    importCategoryTree(json, db());
    EXPECT_EQ(books.named("C1")[0].color, "#6366F1");
    EXPECT_EQ(books.named("C10")[0].color, "#F97316");
    // The eleventh insert has the first one's colour again: the palette starts over after ten.
    EXPECT_EQ(books.named("C11")[0].color, "#6366F1");
}

TEST_F(CategoryImportTest, UnreadableTreesAndWorkbooksStoreNothing) {
    // 200000 nested arrays must end in an Error like any other bad list, not exhaust the stack.
    std::string deep(200000, '[');
    const std::size_t before = count();
    // In turn: broken JSON, a node without a name, the deep nesting, and a workbook whose XML is
    // never closed. convertGnumericToTsv hands back XML it cannot parse, but an import of it has
    // to fail.
    for (const std::string& bad : {std::string("{name: Auto"), std::string("[{\"type\":\"income\"}]"), deep,
                                   std::string("<?xml version=\"1.0\"?><gnm:Workbook><unclosed>")}) {
        EXPECT_THROW(importCategoryTree(bad, db()), Error) << bad.substr(0, 30);
    }
    std::string nested = "{\"name\":\"n\"}";
    // One node wrapped kMaxCategoryDepth times makes one level more than the cap allows.
    for (int i = 0; i < kMaxCategoryDepth; ++i) nested = "{\"name\":\"n\",\"subcategories\":[" + nested + "]}";
    EXPECT_THROW(importCategoryTree(nested, db()), Error);
    EXPECT_EQ(count(), before);
    // A list without one category is refused too, saying what a list looks like.
    for (const std::string& none : {std::string("[]"), std::string(""), std::string("Category,Type\n")}) {
        try {
            importCategoryTree(none, db());
            ADD_FAILURE() << "accepted: " << none;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("holds no category"), std::string::npos) << e.what();
        }
    }
}

// The whole list is checked first: a name the books would refuse stores nothing and names its line.
TEST_F(CategoryImportTest, AllOrNothingWithTheLineOfTheFirstBadName) {
    const std::size_t before = count();
    const std::string list = "Category,Type\nAuto:Fuel,Expense\nHome\n" + std::string(101, 'x') + ",Expense\nPets\n";
    try {
        importCategoryTree(list, db());
        FAIL() << "a name over 100 characters was accepted";
    } catch (const Error& e) {
        const std::string message = e.what();
        // Searching from position 0 backwards matches only at the start, so this checks how the
        // message begins. The long name is quoted by its first 40 characters.
        EXPECT_EQ(message.rfind("Line 4: the category \"" + std::string(40, 'x') + "…\" is longer than 100 characters.", 0),
                  0u) << message;
    }
    EXPECT_EQ(count(), before);
    try {
        importCategoryTree(R"([{"name":"Auto","subcategories":[{"name":"  "}]}])", db());
        FAIL() << "a blank name was accepted";
    } catch (const Error& e) {
        // A JSON tree has no line to point to, so the message places the blank name by its parent.
        EXPECT_EQ(std::string(e.what()), "A category under \"Auto\" has no name. Name it in the file and import the list again.");
    }
    EXPECT_EQ(count(), before);
    // Exactly 100 characters, some of them beyond ASCII, are fine.
    importCategoryTree("Category\n" + std::string(98, 'y') + "é\xC3\xA9\n", db());
    // 98 letters and two é make 100 characters but 102 bytes, so the limit counts characters.
    EXPECT_EQ(count(), before + 1);
}

TEST_F(CategoryImportTest, StatementsAreRefusedAsCategoryLists) {
    // These two fixtures are tried on every run; statements from the corpus are added only when
    // its directory exists.
    std::vector<std::string> statements{test::readFileText(test::fixture("small.ofx")),
                                        test::readFileText(test::fixture("bank.qif"))};
    const std::string corpus = test::corpusDirectory() + "/ofx";
    if (std::filesystem::is_directory(corpus)) {
        for (const auto& entry : std::filesystem::directory_iterator(corpus))
            if (entry.path().extension() == ".ofx") statements.push_back(test::readFileText(entry.path().string()));
    }
    const std::size_t before = count();
    for (const std::string& statement : statements) {
        try {
            importCategoryTree(statement, db());
            ADD_FAILURE() << "a statement was imported as categories: " << statement.substr(0, 60);
        } catch (const Error& e) {
            // The refusal must say that the file is not a category list; failing for another
            // reason, such as holding no category, is not enough.
            EXPECT_NE(std::string(e.what()).find("not a category list"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(count(), before);
}

TEST_F(CategoryImportTest, AGzipWorkbookFileIsReadAndABombRefused) {
    const std::string dir = kebro::test::makeTempDir("lists");
    const std::string xml =
        "<?xml version=\"1.0\"?><gnm:Workbook xmlns:gnm=\"x\"><gnm:Cell Row=\"0\" Col=\"0\">Category</gnm:Cell>"
        "<gnm:Cell Row=\"1\" Col=\"0\">Pets</gnm:Cell><gnm:Cell Row=\"2\" Col=\"0\">  Vet</gnm:Cell></gnm:Workbook>";
    // The file is named .csv but holds gzip data, so its kind has to be told from its contents.
    kebro::test::writeFile(dir + "/list.csv", gzip(xml));
    // Runs the whole path: the file is read and inflated, the workbook becomes lines, and the
    // lines become categories. The blanks before Vet survive all of it and put Vet under Pets.
    const auto summary = importCategoryTree(readCategoryListFile(dir + "/list.csv"), db());
    EXPECT_EQ(summary.parentsAdded, 1);
    EXPECT_EQ(summary.subcategoriesLinked, 1);

    // One byte over the cap once inflated, though the compressed file is tiny, so the size has to
    // be checked on the output.
    kebro::test::writeFile(dir + "/bomb.gz", gzip(std::string(kMaxCategoryListBytes + 1, 'a')));
    try {
        readCategoryListFile(dir + "/bomb.gz");
        FAIL() << "a bomb was inflated";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "File is too large once decompressed");
    }
    // The bytes FF and FE never occur in UTF-8, so this is no readable text.
    kebro::test::writeFile(dir + "/binary.pdf", std::string("%PDF\xff\xfe", 6));
    EXPECT_THROW(readCategoryListFile(dir + "/binary.pdf"), Error);
    // A directory in place of a file must give an Error too.
    EXPECT_THROW(readCategoryListFile(dir), Error);
}

}  // namespace
}  // namespace kebro::intake
