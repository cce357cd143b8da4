// The call log as the web page reads it: a filtered, paged list (newest
// first) and single calls by id, from the same database the service writes
// (SQLite: a read-only connection per query, which WAL lets run beside the
// writer; PostgreSQL: one connection of its own, made again when lost).
// Every filter value reaches the database as a bound parameter; none is
// ever part of the SQL text.
//
// Thread: any; queries of one store run one at a time on PostgreSQL.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/cardrecord/call_row.h"

struct pg_conn;

namespace cardrecord {

// What the call list is narrowed to; unset fields do not narrow it.
struct CallFilter {
  std::optional<uint32_t> line;
  std::string number;                  // part of the caller's number or of the digits dialled
  std::string from_day, to_day;        // "YYYY-MM-DD", both days included (UTC, by the call's start)
  std::string direction;               // "in", "out" or ""
  std::optional<int64_t> min_duration_s;
  int64_t page = 1;                    // from 1
  int per_page = 50;
};

inline constexpr int kMaxPerPage = 200;

// Reads the filter from query parameters (line, number, from, to,
// direction, min_duration, page, per_page); false with the reason for a
// value that does not fit (which is shown, escaped, to whoever sent it).
bool ParseCallFilter(const std::multimap<std::string, std::string>& params, CallFilter* out, std::string* error);

struct StoredCall {
  int64_t id = 0;
  CallRow row;
};

class CallStore {
 public:
  // "sqlite:PATH" or a PostgreSQL URI, as the service's db setting.
  explicit CallStore(std::string db_url);
  ~CallStore();
  CallStore(const CallStore&) = delete;
  CallStore& operator=(const CallStore&) = delete;

  // One page of calls and how many match in all. False with the reason.
  bool List(const CallFilter& filter, std::vector<StoredCall>* calls, int64_t* total, std::string* error);
  // The call with that id; found false when there is none.
  bool Get(int64_t id, StoredCall* call, bool* found, std::string* error);

 private:
  struct Param {
    bool integer = false;
    int64_t i = 0;
    std::string s;
  };
  using Rows = std::vector<std::vector<std::optional<std::string>>>;
  bool Run(const std::string& sql_with_marks, const std::vector<Param>& params, Rows* rows, std::string* error);
  bool RunSqlite(const std::string& sql, const std::vector<Param>& params, Rows* rows, std::string* error);
  bool RunPostgres(const std::string& sql, const std::vector<Param>& params, Rows* rows, std::string* error);
  std::string Where(const CallFilter& f, std::vector<Param>* params) const;

  std::string url_;
  bool postgres_ = false;
  std::mutex pg_lock_;
  pg_conn* pg_ = nullptr;  // guarded by pg_lock_
};

// The start of a call as the list sorts and filters it: first ring, else
// answer, else end.
std::string CallStart(const CallRow& row);

}  // namespace cardrecord
