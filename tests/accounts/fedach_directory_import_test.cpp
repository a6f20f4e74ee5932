/*
 * Checks the import of a fixed-width FedACH directory, from text lines to stored routing numbers.
 * Test lines are built from a complete default record with single fields changed. Parsing text
 * alone skips unusable lines, while importing a file also stores the rows and throws when the file
 * as a whole is unacceptable. The refusal tests count the table afterwards, because a refused file
 * must leave no row behind even when its first line was good.
 */
#include "accounts/fedach_directory_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/test_env.h"

namespace kebro::accounts {
namespace {

struct Record {
    std::string routingNumber = "011000015";
    std::string name = "FEDERAL RESERVE BANK";
    std::string street = "1000 PEACHTREE ST N.E.";
    std::string city = "ATLANTA";
    std::string state = "GA";
    std::string zip = "30309";
    std::string area = "866", prefix = "234", suffix = "5681";
    std::size_t length = 155;

    // The fixed-width line, cut to `length` characters.
    std::string line() const {
        // Starts as 155 blanks, so a short or empty field stays padded and later columns keep
        // their place.
        std::string s(155, ' ');
        // Columns count from 1, so put(128, 2, "GA") fills s[127] and s[128]. The replaced and
        // inserted lengths are equal, and longer values are cut to the width, so the line never
        // changes length. It works in bytes, so fields must be ASCII here.
        auto put = [&](std::size_t col, std::size_t width, const std::string& v) { s.replace(col - 1, std::min(width, v.size()), v.substr(0, width)); };
        put(1, 9, routingNumber);
        put(10, 1, "O");
        put(11, 9, "061000146");
        put(20, 1, "0");
        put(21, 6, "020801");
        put(27, 9, "000000000");
        put(36, 36, name);
        put(72, 36, street);
        put(108, 20, city);
        put(128, 2, state);
        put(130, 5, zip);
        put(135, 4, "2713");
        put(139, 3, area);
        put(142, 3, prefix);
        put(145, 4, suffix);
        put(149, 1, "1");
        put(150, 1, "1");
        // The last filled column is 150. A length of 150 therefore drops only trailing blanks,
        // while 149 loses a real field.
        return s.substr(0, length);
    }
};

// Returns a changed copy of the default record, so a test states only what differs.
Record with(std::function<void(Record&)> change) {
    Record r;
    change(r);
    return r;
}

TEST(FedAchDirectory, CutsRecordsByCharacterColumns) {
    const std::string text =
        Record{}.line() + "\r\n" +                                                                  // CR LF
        with([](Record& r) { r.routingNumber = "021000021"; r.length = 150; }).line() + "\r" +    // exactly 150, CR
        with([](Record& r) { r.routingNumber = "026009593"; r.length = 149; }).line() + "\n" +    // too short
        with([](Record& r) { r.routingNumber = "12345678"; }).line() + "\n" +                     // 8 characters
        with([](Record& r) { r.routingNumber = "091000022"; r.name = ""; }).line() + "\n" +       // blank name
        with([](Record& r) { r.routingNumber = "101205681"; r.area = ""; r.city = ""; }).line() + "\n" +
        with([](Record& r) { r.routingNumber = "123456789"; r.name = "NO CHECKSUM TEST"; }).line() + "\n" + "\n";
    const auto rows = parseFedAchRecords(text);
    // Of seven records the short one, the eight-character number and the blank name are skipped,
    // and the empty last line adds nothing. That leaves the first, second, sixth and seventh.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].routingNumber.value(), "011000015");
    EXPECT_EQ(rows[0].bankName.value(), "Federal Reserve Bank");
    // Only the first letter of each blank-separated word stays a capital, hence "N.e.", while the
    // state is kept as it is. An empty city leaves its separators in place, as the third row
    // shows.
    EXPECT_EQ(rows[0].address.value(), "1000 Peachtree St N.e., Atlanta, GA 30309");
    EXPECT_EQ(rows[0].phoneNumber.value(), "(866) 234-5681");
    EXPECT_EQ(rows[1].routingNumber.value(), "021000021");
    EXPECT_EQ(rows[2].routingNumber.value(), "101205681");
    EXPECT_EQ(rows[2].address.value(), "1000 Peachtree St N.e., , GA 30309");
    // Without an area code the phone number is left empty rather than half formatted.
    EXPECT_EQ(rows[2].phoneNumber.value(), "");
    // This number fails the usual 3-7-1 checksum, whose sum is 159 and no multiple of 10, yet the
    // import keeps it.
    EXPECT_EQ(rows[3].routingNumber.value(), "123456789");
    EXPECT_TRUE(parseFedAchRecords("").empty());

    // A name with non-ASCII letters moves no column.
    std::string line = with([](Record& r) { r.name = "BANCO NANDU"; }).line();
    // Five characters now take seven bytes, so cutting by bytes would shift the address by two
    // columns.
    line.replace(line.find("NANDU"), 5, "ÑANDÚ");  // same characters, more bytes
    const auto accented = parseFedAchRecords(line);
    ASSERT_EQ(accented.size(), 1u);
    EXPECT_EQ(accented[0].bankName.value(), "Banco Ñandú");
    EXPECT_EQ(accented[0].address.value(), "1000 Peachtree St N.e., Atlanta, GA 30309");
}

class FedAchBooks : public ::testing::Test {
protected:
    std::int64_t count() { return *db.customSelect("SELECT COUNT(*) AS n FROM routing_numbers")[0].integer("n"); }
    // Writes to the same path each time, so every call replaces the previous file.
    std::string file(const std::string& content) {
        const std::string p = dir + "/FedACHdir.txt";
        test::writeFile(p, content);
        return p;
    }
    std::string dir = test::makeTempDir("fedach");
    store::BooksDatabase db{store::EncryptedConnection("fedach test", dir + "/books.sqlite")};
};

TEST_F(FedAchBooks, StoresInOneBatchAndLaterLinesWin) {
    db.upsert(store::RoutingNumbersCompanion::insert("011000015", "Typed By Hand", "", ""));
    const std::string text = Record{}.line() + "\n" + with([](Record& r) { r.name = "SECOND NAME"; }).line() + "\n" +
                             with([](Record& r) { r.routingNumber = "021000021"; }).line() + "\n";
    // The result counts records read, not rows stored: three records, two of them for one number,
    // leave two rows. The row typed by hand is overwritten as well.
    EXPECT_EQ(parseFedAchDirectory(file(text), db), 3);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(db.findRoutingNumber("011000015")->bankName, "Second Name");

}

// A file that is no directory is refused saying why, never reported as 0 routing numbers imported;
// a line longer than a record is refused by its number. Nothing is stored either way.
TEST_F(FedAchBooks, AFileOfAnotherKindIsRefused) {
    const std::string none =
        "This file holds no FedACH directory record: each line of FedACHdir.txt is a record of 155 characters that "
        "begins with a nine-digit routing number. Nothing was imported.";
    // The last two cases begin with a good record, so the zero count after the loop shows that
    // nothing is stored before the whole file has passed. The final case is over by a single
    // character, the X in column 156.
    const std::pair<std::string, std::string> cases[] = {
        {"", none},
        {"Date,Description,Amount\n2024-01-02,Coffee,-3.50\n", none},
        {Record{}.line() + "\n" + std::string(10'000'000, 'x') + "\n",
         "Line 2 is longer than a FedACH directory record (155 characters), so this is no FedACHdir.txt file. "
         "Nothing was imported."},
        {Record{}.line() + "\r\n" + Record{}.line() + "X\n",
         "Line 2 is longer than a FedACH directory record (155 characters), so this is no FedACHdir.txt file. "
         "Nothing was imported."},
    };
    for (const auto& [content, message] : cases) {
        try {
            parseFedAchDirectory(file(content), db);
            ADD_FAILURE() << "accepted: " << content.substr(0, 60);
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), message);
        }
    }
    EXPECT_EQ(count(), 0);
    // Blanks after a record are no part of it.
    EXPECT_EQ(parseFedAchDirectory(file(Record{}.line() + "     \n"), db), 1);
}

TEST_F(FedAchBooks, UnreadableOrNonUtf8FilesStoreNothing) {
    // The bytes FF and FE never occur in UTF-8, so the good first line is refused along with the
    // second.
    EXPECT_THROW(parseFedAchDirectory(file(Record{}.line() + "\n" + Record{}.line() + "\xff\xfe\n"), db), Error);
    EXPECT_THROW(parseFedAchDirectory(dir + "/missing.txt", db), Error);
    EXPECT_THROW(parseFedAchDirectory(dir, db), Error);
    const std::string huge = file(Record{}.line() + "\n");
    // Grows the file to one byte past the limit without writing that much content.
    std::filesystem::resize_file(huge, std::uintmax_t(kMaxFedAchFileBytes) + 1);
    EXPECT_THROW(parseFedAchDirectory(huge, db), Error);
    EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace kebro::accounts
