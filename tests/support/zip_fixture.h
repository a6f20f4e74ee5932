#pragma once
// Crafted zip archives for tests: entries with any name, content and Unix mode, as an outside zipper
// could write them.
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

namespace kebro::test {

struct ZipItem {
    std::string name;
    std::string content;
    // Unix mode written into the entry's attributes; 0 leaves libzip's default.
    unsigned mode = 0;
};

inline void makeZip(const std::string& path, const std::vector<ZipItem>& items) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(z, nullptr);
    for (const ZipItem& item : items) {
        zip_source_t* src = zip_source_buffer(z, item.content.data(), item.content.size(), 0);
        const zip_int64_t i = zip_file_add(z, item.name.c_str(), src, ZIP_FL_OVERWRITE);
        ASSERT_GE(i, 0);
        if (item.mode) zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, zip_uint32_t(item.mode) << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

}  // namespace kebro::test
