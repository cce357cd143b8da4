// The call-log schema, step by step, for SQLite and PostgreSQL. Step v brings
// a log from version v-1 to v; a new log runs every step. The table `calls`
// has the same columns in both.
#pragma once

#include <string>

namespace cardrecord {

enum class SqlDialect { kSqlite, kPostgres };

inline constexpr int kLatestSchema = 3;

// The statements of step `version` (1..kLatestSchema), separated by ';'; ""
// for a step that changes nothing in that dialect (only its version is kept).
std::string SchemaStep(SqlDialect dialect, int version);
// "host, card, ..." in the order of kCallColumns.
std::string ColumnList();
// "?, ?, ..." (SQLite) or "$1, $2, ..." (PostgreSQL).
std::string PlaceholderList(SqlDialect dialect);
// Whether column i of kCallColumns holds an integer.
bool ColumnIsInteger(int i);

}  // namespace cardrecord
