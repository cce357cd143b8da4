#include "tools/cardrecord/schema.h"

#include "tools/cardrecord/call_row.h"

namespace cardrecord {

namespace {

// The columns after id; integer columns are 64-bit in PostgreSQL.
std::string CallColumns(SqlDialect d) {
  const char* big = d == SqlDialect::kSqlite ? "INTEGER" : "bigint";
  return std::string(
             "host TEXT NOT NULL, card INTEGER NOT NULL, line INTEGER NOT NULL, "
             "direction TEXT NOT NULL CHECK (direction IN ('in', 'out')), "
             "first_ring TEXT, answered TEXT, ended TEXT, duration_ms ") +
         big +
         ", rings INTEGER NOT NULL, "
         "cid_format TEXT, cid_status TEXT, cid_number TEXT, cid_name TEXT, cid_datetime TEXT, "
         "cid_number_absent TEXT, cid_name_absent TEXT, digits TEXT, file TEXT, bytes " +
         big +
         ", state TEXT NOT NULL CHECK (state IN ('complete', 'truncated', 'failed')), reason TEXT";
}

}  // namespace

std::string SchemaStep(SqlDialect d, int version) {
  const bool lite = d == SqlDialect::kSqlite;
  switch (version) {
    case 1:
      // One row per call. A call is identified by its host, line and end
      // time (two calls of a line cannot end in the same millisecond), so a
      // row delivered twice after a lost acknowledgement is stored once.
      return std::string("CREATE TABLE calls (id ") +
             (lite ? "INTEGER PRIMARY KEY" : "bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY") + ", " +
             CallColumns(d) +
             ");"
             "CREATE UNIQUE INDEX calls_once ON calls (host, line, ended);"
             "CREATE INDEX calls_by_ended ON calls (ended)";
    case 2:
      if (lite) {
        // Rows waiting for the PostgreSQL server, oldest first.
        return "CREATE TABLE outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, " + CallColumns(d) +
               ");"
               "CREATE TABLE purged (host TEXT NOT NULL, file TEXT NOT NULL, purged_at TEXT NOT NULL, "
               "PRIMARY KEY (host, file))";
      }
      return "CREATE TABLE purged (host TEXT NOT NULL, file TEXT NOT NULL, purged_at TEXT NOT NULL, "
             "PRIMARY KEY (host, file))";
    case 3:
      // Retention marks waiting for the server's `purged`, oldest first.
      if (lite)
        return "CREATE TABLE purged_outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, host TEXT NOT NULL, "
               "file TEXT NOT NULL, purged_at TEXT NOT NULL)";
      return "";
    default:
      return "";
  }
}

std::string ColumnList() {
  std::string s;
  for (int i = 0; i < kCallColumnCount; ++i) {
    if (i) s += ", ";
    s += kCallColumns[i];
  }
  return s;
}

std::string PlaceholderList(SqlDialect d) {
  std::string s;
  for (int i = 0; i < kCallColumnCount; ++i) {
    if (i) s += ", ";
    s += d == SqlDialect::kSqlite ? "?" : "$" + std::to_string(i + 1);
  }
  return s;
}

bool ColumnIsInteger(int i) {
  const std::string c = kCallColumns[i];
  return c == "card" || c == "line" || c == "duration_ms" || c == "rings" || c == "bytes";
}

}  // namespace cardrecord
