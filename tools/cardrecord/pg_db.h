// The call log on a PostgreSQL server, through libpq. Every value is sent as
// a bound parameter. The schema is created and migrated under an advisory
// lock, so several recorder hosts starting at once do not race.
//
// Thread: one thread uses one PgDb (the call-log writer).
#pragma once

#include <string>

#include "tools/cardrecord/call_row.h"

struct pg_conn;

namespace cardrecord {

class PgDb {
 public:
  explicit PgDb(std::string url) : url_(std::move(url)) {}
  ~PgDb();
  PgDb(const PgDb&) = delete;
  PgDb& operator=(const PgDb&) = delete;

  // Connects (if not connected) and brings the schema up to date.
  bool Connect(std::string* error);
  bool connected() const { return conn_ != nullptr; }
  void Disconnect();

  // Adds the row unless the same call (host, line, end) is already there.
  // A lost connection disconnects; the caller tries again later.
  bool InsertCall(const CallRow& row, std::string* error);
  // Notes in `purged` that retention removed a recording (once per host and
  // file); a lost connection disconnects, as InsertCall.
  bool InsertPurged(const std::string& host, const std::string& file, const std::string& when,
                    std::string* error);
  // The URL without its password, for messages.
  std::string SafeUrl() const;

 private:
  bool Exec(const char* sql, std::string* error);
  std::string url_;
  pg_conn* conn_ = nullptr;
};

}  // namespace cardrecord
