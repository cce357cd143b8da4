#include "tools/cardrecord/sqlite_db.h"

#include <sqlite3.h>

#include "tools/cardrecord/schema.h"

namespace cardrecord {

namespace {

// Finalizes the statement when it goes out of scope.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

}  // namespace

SqliteDb::~SqliteDb() {
  if (db_ != nullptr) sqlite3_close(db_);
}

std::string SqliteDb::Error(const char* what) const {
  return std::string(what) + " in call log " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "not open");
}

bool SqliteDb::Exec(const char* sql, std::string* error) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    *error = "call log " + path_ + ": " + (msg ? msg : "error");
    sqlite3_free(msg);
    return false;
  }
  return true;
}

int SqliteDb::SchemaVersion() {
  Stmt st;
  if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st.s, nullptr) != SQLITE_OK) return -1;
  return sqlite3_step(st.s) == SQLITE_ROW ? sqlite3_column_int(st.s, 0) : -1;
}

bool SqliteDb::Open(const std::string& path, std::string* error, int version) {
  path_ = path;
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    *error = Error("cannot open");
    return false;
  }
  sqlite3_busy_timeout(db_, 2000);
  // WAL: readers (sqlite3, a web page) never block the writer; NORMAL sync is
  // durable across a crash of the service (only a power cut may lose the last rows).
  if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON", error))
    return false;
  const int have = SchemaVersion();
  if (have < 0) {
    *error = Error("cannot read the schema version");
    return false;
  }
  if (have > kSchemaVersion) {
    *error = "call log " + path + " has schema version " + std::to_string(have) +
             ", newer than this cardrecord knows (" + std::to_string(kSchemaVersion) + ")";
    return false;
  }
  for (int v = have + 1; v <= version; ++v) {
    // Each step and its version mark in one transaction: a step is done or not.
    const std::string sql = "BEGIN IMMEDIATE;" + SchemaStep(SqlDialect::kSqlite, v) +
                            ";PRAGMA user_version=" + std::to_string(v) + ";COMMIT;";
    if (!Exec(sql.c_str(), error)) {
      Exec("ROLLBACK", error);
      *error = "call log " + path + ": migration to schema version " + std::to_string(v) + " failed: " +
               sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

bool SqliteDb::InsertInto(const char* table, const char* verb, const CallRow& row, std::string* error) {
  const std::string sql = std::string(verb) + " INTO " + table + " (" + ColumnList() + ") VALUES (" +
                          PlaceholderList(SqlDialect::kSqlite) + ")";
  Stmt st;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st.s, nullptr) != SQLITE_OK) {
    *error = Error("cannot prepare an insert");
    return false;
  }
  const auto values = CallRowValues(row);
  for (int i = 0; i < kCallColumnCount; ++i) {
    const auto& v = values[i];
    int rc;
    if (!v) rc = sqlite3_bind_null(st.s, i + 1);
    else if (ColumnIsInteger(i)) rc = sqlite3_bind_int64(st.s, i + 1, std::stoll(*v));
    else rc = sqlite3_bind_text(st.s, i + 1, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
      *error = Error("cannot bind a value");
      return false;
    }
  }
  if (sqlite3_step(st.s) != SQLITE_DONE) {
    *error = Error("cannot write a call");
    return false;
  }
  return true;
}

bool SqliteDb::InsertCall(const CallRow& row, std::string* error) {
  return InsertInto("calls", "INSERT OR IGNORE", row, error);
}

bool SqliteDb::Enqueue(const CallRow& row, std::string* error) {
  return InsertInto("outbox", "INSERT", row, error);
}

bool SqliteDb::PeekQueue(int limit, std::vector<Queued>* out, std::string* error) {
  out->clear();
  const std::string sql = "SELECT seq, " + ColumnList() + " FROM outbox ORDER BY seq LIMIT ?";
  Stmt st;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st.s, nullptr) != SQLITE_OK) {
    *error = Error("cannot read the local queue");
    return false;
  }
  sqlite3_bind_int(st.s, 1, limit);
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    std::vector<std::optional<std::string>> values;
    for (int i = 0; i < kCallColumnCount; ++i) {
      if (sqlite3_column_type(st.s, i + 1) == SQLITE_NULL) values.emplace_back();
      else values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.s, i + 1)));
    }
    Queued q{sqlite3_column_int64(st.s, 0), {}};
    if (!CallRowFromValues(values, &q.row)) {
      *error = "call log " + path_ + ": queued row " + std::to_string(q.seq) + " is damaged";
      return false;
    }
    out->push_back(std::move(q));
  }
  if (rc != SQLITE_DONE) {
    *error = Error("cannot read the local queue");
    return false;
  }
  return true;
}

bool SqliteDb::DeleteSeq(const char* sql, int64_t seq, const char* what, std::string* error) {
  Stmt st;
  if (sqlite3_prepare_v2(db_, sql, -1, &st.s, nullptr) != SQLITE_OK) {
    *error = Error("cannot prepare a delete");
    return false;
  }
  sqlite3_bind_int64(st.s, 1, seq);
  if (sqlite3_step(st.s) != SQLITE_DONE) {
    *error = Error(what);
    return false;
  }
  return true;
}

bool SqliteDb::Dequeue(int64_t seq, std::string* error) {
  return DeleteSeq("DELETE FROM outbox WHERE seq = ?", seq, "cannot remove a delivered row from the local queue",
                   error);
}

int64_t SqliteDb::Count(const char* sql) {
  Stmt st;
  if (sqlite3_prepare_v2(db_, sql, -1, &st.s, nullptr) != SQLITE_OK) return -1;
  return sqlite3_step(st.s) == SQLITE_ROW ? sqlite3_column_int64(st.s, 0) : -1;
}

int64_t SqliteDb::QueueLength() { return Count("SELECT count(*) FROM outbox"); }

bool SqliteDb::InsertMark(const char* sql, const std::string& host, const std::string& file,
                          const std::string& when, std::string* error) {
  Stmt st;
  if (sqlite3_prepare_v2(db_, sql, -1, &st.s, nullptr) != SQLITE_OK) {
    *error = Error("cannot prepare a retention mark");
    return false;
  }
  sqlite3_bind_text(st.s, 1, host.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.s, 2, file.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.s, 3, when.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(st.s) != SQLITE_DONE) {
    *error = Error("cannot mark a removed recording");
    return false;
  }
  return true;
}

bool SqliteDb::MarkPurged(const std::string& host, const std::string& file, const std::string& when, bool queue,
                          std::string* error) {
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  const bool ok =
      InsertMark("INSERT OR IGNORE INTO purged (host, file, purged_at) VALUES (?, ?, ?)", host, file, when, error) &&
      (!queue ||
       InsertMark("INSERT INTO purged_outbox (host, file, purged_at) VALUES (?, ?, ?)", host, file, when, error)) &&
      Exec("COMMIT", error);
  if (!ok) {
    std::string ignored;
    Exec("ROLLBACK", &ignored);
  }
  return ok;
}

bool SqliteDb::PeekMarks(int limit, std::vector<QueuedMark>* out, std::string* error) {
  out->clear();
  Stmt st;
  if (sqlite3_prepare_v2(db_, "SELECT seq, host, file, purged_at FROM purged_outbox ORDER BY seq LIMIT ?", -1,
                         &st.s, nullptr) != SQLITE_OK) {
    *error = Error("cannot read the local queue of retention marks");
    return false;
  }
  sqlite3_bind_int(st.s, 1, limit);
  int rc;
  auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st.s, i))); };
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
    out->push_back(QueuedMark{sqlite3_column_int64(st.s, 0), text(1), text(2), text(3)});
  if (rc != SQLITE_DONE) {
    *error = Error("cannot read the local queue of retention marks");
    return false;
  }
  return true;
}

bool SqliteDb::DequeueMark(int64_t seq, std::string* error) {
  return DeleteSeq("DELETE FROM purged_outbox WHERE seq = ?", seq,
                   "cannot remove a delivered retention mark from the local queue", error);
}

int64_t SqliteDb::MarkQueueLength() { return Count("SELECT count(*) FROM purged_outbox"); }

}  // namespace cardrecord
