#pragma once
// A keyed books file with the twelve tables and a mapper over it, for tests of the schema, the rows
// and the companions that need no opening sequence.
#include <string>

#include "platform/sql/connection.h"
#include "platform/sql/mapper.h"
#include "store/books_schema.h"
#include "support/test_env.h"

namespace kebro::store::test {

struct KeyedFile {
    explicit KeyedFile(const std::string& password = "test password") {
        path = kebro::test::makeTempDir("books") + "/books.sqlite";
        connection = sql::Connection::open(path);
        connection.execute("PRAGMA key = '" + password + "';");
        connection.execute("PRAGMA foreign_keys = ON;");
        for (const sql::TableDef* t : schema::allTableDefinitions()) connection.execute(sql::createTableSql(*t));
    }
    std::int64_t count(const std::string& table) {
        return *connection.query("SELECT COUNT(*) AS n FROM " + table)[0].integer("n");
    }

    std::string path;
    sql::Connection connection;
    sql::Mapper mapper{[this]() -> sql::Connection& { return connection; }};
};

}  // namespace kebro::store::test
