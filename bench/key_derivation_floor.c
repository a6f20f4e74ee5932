/* The floor of every whole process that opens the books, for bench_whole_process to time: keys one
 * connection with the password read from standard input and reads the schema, in a process that
 * loads SQLCipher and nothing else, as the database shell does. What a program spends loading its
 * own libraries (GTK and the rest) then shows in its ratio to this floor, not in the floor.
 *
 *   key_derivation_floor PATH < password
 */
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: key_derivation_floor PATH < password\n");
        return 2;
    }
    char password[1024];
    if (!fgets(password, sizeof password, stdin)) return 2;
    password[strcspn(password, "\n")] = '\0';

    sqlite3* db = NULL;
    int rc = sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL);
    char* key = rc == SQLITE_OK ? sqlite3_mprintf("PRAGMA key = %Q;", password) : NULL;
    memset(password, 0, sizeof password);
    if (key != NULL) {
        rc = sqlite3_exec(db, key, NULL, NULL, NULL);
        memset(key, 0, strlen(key));
        sqlite3_free(key);
    }
    sqlite3_stmt* count = NULL;
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master;", -1, &count, NULL);
    if (rc == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) {
        printf("%lld objects\n", (long long)sqlite3_column_int64(count, 0));
        rc = SQLITE_DONE;
    }
    if (rc != SQLITE_DONE) fprintf(stderr, "key_derivation_floor: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rc == SQLITE_DONE ? 0 : 1;
}
