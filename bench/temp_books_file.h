#pragma once
// A books file in a fresh temporary folder, removed with its journal and lock files when the object goes.
#include <glib.h>
#include <glib/gstdio.h>

#include <string>

namespace kebro::bench {

struct TempBooksFile {
    std::string dir;
    std::string path;

    // `pattern` names the folder, ending in "XXXXXX" (g_dir_make_tmp).
    explicit TempBooksFile(const char* pattern) {
        gchar* made = g_dir_make_tmp(pattern, nullptr);
        dir = made;
        g_free(made);
        path = dir + "/sorvane_kebro.sqlite";
    }
    TempBooksFile(const TempBooksFile&) = delete;
    TempBooksFile& operator=(const TempBooksFile&) = delete;
    ~TempBooksFile() {
        // The books' lock file stays beside them after they close: it goes with them.
        for (const char* suffix : {"", "-wal", "-shm", ".lock"}) g_remove((path + suffix).c_str());
        g_rmdir(dir.c_str());
    }
};

}  // namespace kebro::bench
