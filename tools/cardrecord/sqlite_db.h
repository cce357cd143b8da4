// The call log in an SQLite file: WAL journal, schema created on first open
// and migrated step by step (the version is the file's user_version). The
// same file holds the local queue (`outbox`) of rows waiting for a
// PostgreSQL server, the list of recordings removed by retention (`purged`)
// and the queue of those marks for the server (`purged_outbox`).
//
// Thread: one thread uses one SqliteDb (the call-log writer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/cardrecord/call_row.h"
#include "tools/cardrecord/schema.h"

struct sqlite3;

namespace cardrecord {

class SqliteDb {
 public:
  static constexpr int kSchemaVersion = kLatestSchema;

  SqliteDb() = default;
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Opens (creating) the file and brings its schema to `version` (tests use
  // an older one to make a file of that version). False with one line of reason.
  bool Open(const std::string& path, std::string* error, int version = kSchemaVersion);
  int SchemaVersion();

  // Adds the row to `calls`; a row that is already there (same host, line
  // and end) is not added again. False with the reason (disk full, ...).
  bool InsertCall(const CallRow& row, std::string* error);

  // The local queue of rows for another log.
  bool Enqueue(const CallRow& row, std::string* error);
  struct Queued {
    int64_t seq;
    CallRow row;
  };
  bool PeekQueue(int limit, std::vector<Queued>* out, std::string* error);
  bool Dequeue(int64_t seq, std::string* error);
  int64_t QueueLength();

  // Notes in `purged` that retention removed a recording (the call's row
  // stays); with `queue`, also in the local queue of marks for another log,
  // in the same transaction.
  bool MarkPurged(const std::string& host, const std::string& file, const std::string& when, bool queue,
                  std::string* error);
  struct QueuedMark {
    int64_t seq;
    std::string host, file, when;
  };
  bool PeekMarks(int limit, std::vector<QueuedMark>* out, std::string* error);
  bool DequeueMark(int64_t seq, std::string* error);
  int64_t MarkQueueLength();

  sqlite3* handle() { return db_; }

 private:
  bool Exec(const char* sql, std::string* error);
  bool InsertMark(const char* sql, const std::string& host, const std::string& file, const std::string& when,
                  std::string* error);
  bool DeleteSeq(const char* sql, int64_t seq, const char* what, std::string* error);
  int64_t Count(const char* sql);
  bool InsertInto(const char* table, const char* verb, const CallRow& row, std::string* error);
  std::string Error(const char* what) const;

  sqlite3* db_ = nullptr;
  std::string path_;
};

}  // namespace cardrecord
