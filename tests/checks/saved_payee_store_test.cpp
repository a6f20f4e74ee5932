/*
 * Checks how the list of saved payees is kept in its JSON file, by calling the store and then
 * looking at the returned list, the raw file and its neighbours in the directory. The tests share
 * one path, so the fixture clears it, and files whose names begin with the same text, before each
 * test. Content that cannot be read gives an empty list, yet it must survive a later save under
 * another name. A save that fails must leave the former list in place.
 */
#include "checks/saved_payee_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>

#include "platform/error.h"
#include "support/test_env.h"

using namespace kebro;
using namespace kebro::checks;
namespace fs = std::filesystem;

namespace {

class SavedPayeeStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = savedPayeesFile();
        fs::remove(path);
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
            // Matching by prefix also removes copies set aside by an earlier test, which would
            // upset the exact file lists below.
            if (entry.path().filename().string().rfind(kSavedPayeesFileName, 0) == 0) fs::remove(entry.path());
        }
    }
    std::vector<std::string> filesBeside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(kSavedPayeesFileName, 0) == 0) names.push_back(name);
        }
        // Directory order is unspecified. After sorting, the plain name precedes any longer name
        // that begins with it, so index 0 is the live file.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string path;
};

}  // namespace

TEST_F(SavedPayeeStoreTest, UpsertReplacesCaseInsensitivelyAndWritesCompactSortedJson) {
    upsertSavedPayee({"Zeta Ltd", std::nullopt, 500});
    upsertSavedPayee({"Acme", "Old memo", 100});
    // Matches "Acme" once trimmed and with case ignored, then replaces the entry whole: the new
    // spelling stays, the blank memo becomes none, and the old amount of 100 is not carried over.
    const auto list = upsertSavedPayee({"  acme ", "   ", std::nullopt});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (SavedPayee{"acme", std::nullopt, std::nullopt}));
    EXPECT_EQ(list[1].name, "Zeta Ltd");
    // Values that are not set are left out of the JSON instead of being written as null.
    EXPECT_EQ(test::readFile(path), R"([{"name":"acme"},{"name":"Zeta Ltd","defaultAmountInCents":500}])");
    EXPECT_EQ(loadSavedPayees(), list);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Blank names write nothing; removing an unknown name rewrites the same list.
    EXPECT_EQ(upsertSavedPayee({"   ", "memo", 1}), list);
    EXPECT_EQ(removeSavedPayee("nobody"), list);
    EXPECT_EQ(removeSavedPayee(" ZETA LTD "), (std::vector<SavedPayee>{list[0]}));
    EXPECT_EQ(filesBeside(), (std::vector<std::string>{kSavedPayeesFileName}));
}

TEST_F(SavedPayeeStoreTest, ReadsAmountsAsNumbersOrTextAndRefusesOtherShapes) {
    // An entry with a blank or missing name is skipped alone, but a value of the wrong type, such
    // as 1485.5 cents or a bare 3, empties the whole result. Sorting ignores case: "a" comes
    // before "B", though byte order would reverse them.
    const std::pair<const char*, std::vector<SavedPayee>> cases[] = {
        {"", {}},
        {"   \n", {}},
        {R"({"name":"Acme"})", {}},
        {R"([{"name":"B","defaultAmountInCents":"148550","extra":1},{"name":"a","defaultMemo":null,"defaultAmountInCents":148550}])",
         {{"a", std::nullopt, 148550}, {"B", std::nullopt, 148550}}},
        {R"([{"name":"A","defaultAmountInCents":1485.5}])", {}},
        {R"([{"name":"A","defaultAmountInCents":true}])", {}},
        {R"([{"name":"A","defaultMemo":5}])", {}},
        {R"([{"name":"  "},{"defaultMemo":"x"},{"name":"Kept"}])", {{"Kept", std::nullopt, std::nullopt}}},
        {R"([{"name":"A"}, 3])", {}},
        {"not json", {}},
    };
    for (const auto& [content, expected] : cases) {
        test::writeFile(path, content);
        EXPECT_EQ(loadSavedPayees(), expected) << content;
    }
    fs::remove(path);
    EXPECT_TRUE(loadSavedPayees().empty());
}

TEST_F(SavedPayeeStoreTest, UnreadableFileIsMovedAsideBeforeItIsReplaced) {
    // Valid JSON, but an object where a list is expected, so it counts as unreadable.
    test::writeFile(path, R"({"name":"Precious"})");
    const auto list = upsertSavedPayee({"New", std::nullopt, 1});
    EXPECT_EQ(list.size(), 1u);
    const auto files = filesBeside();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], kSavedPayeesFileName);
    // Only the start of the name is compared, as the ending is not fixed.
    EXPECT_EQ(files[1].rfind(std::string(kSavedPayeesFileName) + ".unreadable-", 0), 0u) << files[1];
    EXPECT_EQ(test::readFile(fs::path(path).parent_path() / files[1]), R"({"name":"Precious"})");
    EXPECT_EQ(test::readFile(path), R"([{"name":"New","defaultAmountInCents":1}])");
}

TEST_F(SavedPayeeStoreTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    upsertSavedPayee({"Kept", std::nullopt, std::nullopt});
    // A file size limit makes the write fail, for root as for anyone.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // The stored list takes 17 bytes and fits in 24; the new name alone has 36 characters. Only
    // the soft limit is lowered, so it can be raised again without privileges.
    small.rlim_cur = 24;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Not fatal, so the old limit is restored even if nothing is thrown.
    EXPECT_THROW(upsertSavedPayee({"A name long enough to pass the limit", std::nullopt, std::nullopt}), Error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(loadSavedPayees(), (std::vector<SavedPayee>{{"Kept", std::nullopt, std::nullopt}}));
    EXPECT_EQ(filesBeside(), (std::vector<std::string>{kSavedPayeesFileName}));
}
