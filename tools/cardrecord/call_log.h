// The call log as the service sees it: Add() hands over a finished call's row
// and returns at once; the log's own thread makes it durable.
//
// - sqlite:PATH: the row goes into `calls` of that file.
// - postgresql://...: the row goes first into the local queue (`outbox` of the
//   SQLite file in the recording root), then to the server; it leaves the
//   queue only once the server has it. While the server cannot be reached the
//   rows wait there, across restarts of the service, and are sent in order
//   when it returns. A row sent twice (acknowledgement lost) is stored once.
//   Retention marks take the same way to the server's `purged` (through
//   `purged_outbox`), and are kept in the local `purged` too.
// A row that cannot be written at all (disk full) stays in memory and is
// tried again every second, so a full disk loses no row while the service runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/cardrecord/call_row.h"

namespace cardrecord {

class SqliteDb;
class PgDb;

class CallLog {
 public:
  // db_url: "sqlite:PATH" or a PostgreSQL URI; local_path: the SQLite file
  // that holds the queue for PostgreSQL. Opening a PostgreSQL log succeeds
  // while the server is down (its rows queue); a bad SQLite file fails.
  static std::unique_ptr<CallLog> Open(const std::string& db_url, const std::string& local_path,
                                       std::string* error);
  ~CallLog();

  void Add(CallRow row);
  void MarkPurged(const std::string& host, const std::string& file);
  // Waits until every row added so far is in the SQLite file and, with
  // PostgreSQL, keeps trying to deliver until the queue is empty or the time
  // is up. True when all of it got where it goes.
  bool Flush(int timeout_ms);
  // Rows (calls and retention marks) not yet where they go (memory + local queues).
  int64_t Pending() const { return pending_.load(std::memory_order_relaxed); }
  bool postgres() const { return pg_ != nullptr; }

 private:
  CallLog() = default;
  void Run();
  void WriteLocal();     // moves rows from memory into the SQLite file
  void WriteMarks();     // moves retention marks from memory into the SQLite file
  void DeliverQueue();   // moves queued rows and marks to the server
  void ServerLost(const std::string& why);
  void UpdatePending();

  std::unique_ptr<SqliteDb> lite_;
  std::unique_ptr<PgDb> pg_;

  mutable std::mutex lock_;
  std::condition_variable wake_, done_;
  std::deque<CallRow> rows_;                                  // guarded by lock_
  struct Mark {
    std::string host, file, when;
  };
  std::deque<Mark> purged_;                                   // guarded by lock_
  bool stop_ = false;                                         // guarded by lock_
  uint64_t added_ = 0, stored_ = 0;                           // guarded by lock_
  int flush_waiters_ = 0;                                     // guarded by lock_
  std::atomic<int64_t> pending_{0};
  std::atomic<bool> server_ok_{false};

  // Writer thread only.
  bool local_failing_ = false;
  bool marks_failing_ = false;
  bool server_failing_ = false;
  int64_t next_connect_ms_ = 0;
  int backoff_ms_ = 500;
  int64_t queue_length_ = 0;
  int64_t mark_queue_length_ = 0;  // changed under lock_ (Flush reads it)

  std::thread thread_;
};

}  // namespace cardrecord
