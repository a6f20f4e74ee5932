/*
 * Exercises the zip reader and writer on archives made in a temporary directory. Opening a Reader
 * lists the plain files and applies the limit on the number of entries, while the size limit and a
 * false stated size come to light when an entry is read. Most archives come from the makeZip
 * fixture; one test writes its own with writeArchive and reads it back. Failures are compared as
 * text, through a helper that turns a thrown Error into its message.
 */
#include "platform/zip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/error.h"
#include "platform/paths.h"
#include "support/test_env.h"
#include "support/zip_fixture.h"

namespace kebro::zip {
namespace {

using test::makeZip;
using test::ZipItem;

// An empty result means that nothing was thrown, so a comparison with the expected words also
// fails when the call wrongly succeeds. Exceptions of other types pass through and fail the test.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return "";
}

class ZipTest : public ::testing::Test {
protected:
    // Members are initialized in the order of declaration, so dir must stay above path, which is
    // built from it.
    std::string dir = test::makeTempDir("zip");
    std::string path = paths::join(dir, "a.zip");
    Limits limits{16, 1 << 20};
};

TEST_F(ZipTest, PlainFilesComeInArchiveOrderAndSpecialEntriesAreSkipped) {
    makeZip(path, {{"b.txt", "second letter"},
                   {"folder/", ""},
                   {"../../escape.qfx", "name kept as data"},
                   {"link", "/etc/passwd", S_IFLNK | 0777},
                   {"fifo", "", S_IFIFO | 0644},
                   {"a.txt", "", S_IFREG | 0600},
                   {"folder/inner.txt", "inner"}});
    Reader reader(path, limits);
    std::vector<std::string> names;
    for (const Entry& e : reader.entries()) names.push_back(e.name);
    // Four of the seven entries remain: the folder, the link and the fifo are left out, which also
    // shifts the indexes used below.
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "../../escape.qfx", "a.txt", "folder/inner.txt"}));
    EXPECT_EQ(reader.read(reader.entries()[0]), "second letter");
    EXPECT_EQ(reader.read(reader.entries()[2]), "");

    // Extracting writes to the caller's descriptor only; the entry's name makes no file.
    const std::string out = paths::join(dir, "out");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    reader.extract(reader.entries()[1], fd, out);
    ::close(fd);
    EXPECT_EQ(test::readFile(out), "name kept as data");
    EXPECT_NE(::access(paths::join(paths::join(dir, "../.."), "escape.qfx").c_str(), F_OK), 0);
}

TEST_F(ZipTest, WrittenArchivesReadBackDeflatedOrStored) {
    const std::string books = paths::join(dir, "books");
    const std::string text = paths::join(dir, "text");
    test::writeFile(books, std::string(5000, '\x7f'));
    test::writeFile(text, "plain words");
    writeArchive(path, {{"books.sqlite", books, true}, {"notes.txt", text}});
    Reader reader(path, limits);
    ASSERT_EQ(reader.entries().size(), 2u);
    EXPECT_EQ(reader.entries()[0].size, 5000u);
    EXPECT_EQ(reader.read(reader.entries()[0]), std::string(5000, '\x7f'));
    EXPECT_EQ(reader.read(reader.entries()[1]), "plain words");

    EXPECT_NE(failureOf([&] { writeArchive(path, {{"x", paths::join(dir, "missing")}}); }).find("Could not"),
              std::string::npos);
}

TEST_F(ZipTest, CapsAndUnreadableArchivesFailInTheCallersWords) {
    const Wording words{"The statement archive", "The statement", "is too large to import"};
    makeZip(path, {{"a", "1"}, {"dir/", ""}, {"b", "2"}});
    // The folder counts toward the cap although it is not listed: a, dir/ and b make 3, over a
    // limit of 2 and just within a limit of 3.
    EXPECT_EQ(failureOf([&] { Reader(path, Limits{2, 100}, words); }),
              "The statement archive holds too many entries (3)");
    EXPECT_NO_THROW(Reader(path, Limits{3, 100}, words));

    makeZip(path, {{"big", std::string(4096, 'z')}});
    // An entry of 4096 bytes is one byte over this limit. Opening accepts it; the read refuses it.
    Reader reader(path, Limits{4, 4095}, words);
    EXPECT_EQ(failureOf([&] { reader.read(reader.entries()[0]); }), "The statement big is too large to import");

    test::writeFile(path, "not a zip at all");
    EXPECT_EQ(failureOf([&] { Reader(path, limits); }).rfind("The archive cannot be read: ", 0), 0u);
}

// Writes `value` as a little-endian 32-bit number at every place that holds the entry's inflated size.
void patchStatedSize(const std::string& path, std::uint32_t value) {
    std::string bytes = test::readFile(path);
    auto put = [&](std::size_t at) { std::memcpy(&bytes[at], &value, 4); };
    // The scan looks for the header signatures at every offset, so it suits only content that does
    // not contain them itself, such as the zeros used below. The size field lies 22 bytes into a
    // local header and 24 bytes into a central one.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (bytes.compare(i, 4, "PK\x03\x04") == 0) put(i + 22);
        if (bytes.compare(i, 4, "PK\x01\x02") == 0) put(i + 24);
    }
    test::writeFile(path, bytes);
}

TEST_F(ZipTest, AnEntryThatInflatesBeyondItsStatedSizeIsDamagedAndStopsThere) {
    makeZip(path, {{"bomb", std::string(1 << 20, '\0')}});
    // A stated size of 10 passes the 64 KiB limit although the content is 1 MiB, so only a check
    // made while inflating can stop it.
    patchStatedSize(path, 10);
    Reader reader(path, Limits{4, 64 * 1024});
    ASSERT_EQ(reader.entries().size(), 1u);
    EXPECT_EQ(reader.entries()[0].size, 10u);
    EXPECT_EQ(failureOf([&] { reader.read(reader.entries()[0]); }),
              "The archive entry bomb is damaged: it holds more than the 10 bytes it states");
}

}  // namespace
}  // namespace kebro::zip
