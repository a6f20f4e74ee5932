// Shared texts: read as strings, copies share, absent apart from empty, and lists read in one scope keep each text once.
#include "platform/text/shared_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kebro {
namespace {

TEST(SharedText, ReadsAsItsTextAndCopiesShareIt) {
    SharedText payee = std::string("Corner Grocery and Market");
    // Copying shares the stored text, which sharesWith confirms by identity and not by comparing
    // characters.
    const SharedText copy = payee;
    EXPECT_TRUE(copy.sharesWith(payee));
    const std::string& asString = copy;
    EXPECT_EQ(asString, "Corner Grocery and Market");
    EXPECT_EQ("Paid " + copy, "Paid Corner Grocery and Market");
    EXPECT_EQ(copy.find("Market"), 19u);
    // Assignment gives payee another text and must not write into the shared one, or every copy
    // would change.
    payee = "Rent";
    EXPECT_EQ(copy, "Corner Grocery and Market") << "assigning one copy leaves the others";
    EXPECT_EQ(SharedText(), "");
    EXPECT_TRUE(SharedText().empty());
}

TEST(OptionalSharedText, TellsAbsentFromEmptyAsAnOptionalDoes) {
    const std::vector<std::optional<std::string>> cases{std::nullopt, std::string(), std::string("memo")};
    for (const auto& c : cases) {
        // Each case goes from optional to shared text and back, and must keep nullopt and "" apart
        // at every step.
        const OptionalSharedText text = c;
        EXPECT_EQ(text.has_value(), c.has_value());
        EXPECT_EQ(std::optional<std::string>(text), c);
        EXPECT_EQ(text.value_or("none"), c.value_or("none"));
        EXPECT_TRUE(text == c);
        EXPECT_EQ(text == std::nullopt, !c);
    }
    OptionalSharedText memo = "memo";
    memo.reset();
    EXPECT_FALSE(memo);
}

TEST(InternScope, EqualTextsReadInOneScopeShareOneCopyAndScopesAreApart) {
    // Outlives the scope below: the texts stay valid and go on sharing after the scope has ended.
    std::vector<SharedText> read;
    {
        InternScope scope;
        // interned is called without naming the scope; it uses the one alive on the calling
        // thread.
        for (const char* payee : {"Rent", "Coffee", "Rent"}) read.push_back(InternScope::interned(payee));
    }
    EXPECT_TRUE(read[0].sharesWith(read[2]));
    EXPECT_FALSE(read[0].sharesWith(read[1]));
    // Without a scope, and on another thread while one lives here, nothing is shared.
    EXPECT_FALSE(InternScope::interned("Rent").sharesWith(InternScope::interned("Rent")));
    InternScope scope;
    SharedText here = InternScope::interned("Rent");
    SharedText there;
    // Joined at once, so there is set before it is compared. The new thread has no scope and gets
    // its own copy, equal in text but not shared.
    std::thread([&] { there = InternScope::interned("Rent"); }).join();
    EXPECT_FALSE(here.sharesWith(there));
    EXPECT_EQ(here, there);
}

TEST(InternScope, KeepsSharingAsItGrowsAndStopsTakingNewTextsAtItsLimit) {
    // Enough distinct texts to grow the table many times over and pass its limit of 65,536.
    constexpr int kDistinct = 70'000;
    InternScope scope;
    std::vector<SharedText> first;
    first.reserve(kDistinct);
    // The first pass fills the table and keeps every text for comparison.
    for (int i = 0; i < kDistinct; ++i) first.push_back(InternScope::interned("payee " + std::to_string(i)));
    int shared = 0;
    // The second pass asks for the same texts again. The first 65,536 must come back shared; the
    // remaining 4,464 were not taken in and come back as equal but separate copies.
    for (int i = 0; i < kDistinct; ++i) {
        const SharedText again = InternScope::interned("payee " + std::to_string(i));
        ASSERT_EQ(again, first[i]);
        if (again.sharesWith(first[i])) {
            ++shared;
        } else {
            EXPECT_GE(i, 65'536) << "a text of the first 65,536 was not shared";
        }
    }
    // Together with the check above this fixes the limit exactly: no early text lost its sharing
    // while the table grew, and no late one was taken in.
    EXPECT_EQ(shared, 65'536);
}

}  // namespace
}  // namespace kebro
