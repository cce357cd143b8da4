#include "tools/cardrecord/call_store.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>

#include "tools/cardrecord/schema.h"

namespace cardrecord {

namespace {

constexpr const char kStartExpr[] = "coalesce(first_ring, answered, ended)";
constexpr size_t kMaxNumberFilter = 64;

bool ParseInt(const std::string& v, int64_t lo, int64_t hi, int64_t* out) {
  if (v.empty() || v.size() > 12) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  const long long n = std::strtoll(v.c_str(), nullptr, 10);
  if (n < lo || n > hi) return false;
  *out = n;
  return true;
}

// A real calendar day "YYYY-MM-DD"; *next gets the day after it.
bool ParseDay(const std::string& v, std::string* next) {
  if (v.size() != 10 || v[4] != '-' || v[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (v[i] < '0' || v[i] > '9') return false;
  tm t{};
  t.tm_year = std::atoi(v.substr(0, 4).c_str()) - 1900;
  t.tm_mon = std::atoi(v.substr(5, 2).c_str()) - 1;
  t.tm_mday = std::atoi(v.substr(8, 2).c_str());
  const tm asked = t;
  const time_t at = timegm(&t);
  if (t.tm_year != asked.tm_year || t.tm_mon != asked.tm_mon || t.tm_mday != asked.tm_mday) return false;
  const time_t after = at + 86400;
  tm n{};
  gmtime_r(&after, &n);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", n.tm_year + 1900, n.tm_mon + 1, n.tm_mday);
  *next = buf;
  return true;
}

std::string Placeholders(const std::string& sql, bool postgres) {
  if (!postgres) return sql;
  std::string out;
  int n = 0;
  for (char c : sql) {
    if (c == '?') out += "$" + std::to_string(++n);
    else out += c;
  }
  return out;
}

std::string OneLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

}  // namespace

std::string CallStart(const CallRow& r) { return r.first_ring.value_or(r.answered.value_or(r.ended.value_or(""))); }

bool ParseCallFilter(const std::multimap<std::string, std::string>& params, CallFilter* out, std::string* error) {
  CallFilter f;
  for (const auto& [key, value] : params) {
    if (value.empty()) continue;  // an empty form field does not narrow the list
    int64_t n = 0;
    std::string next;
    if (key == "line") {
      if (!ParseInt(value, 0, 255, &n)) return *error = "line must be a channel number 0..255", false;
      f.line = static_cast<uint32_t>(n);
    } else if (key == "number") {
      if (value.size() > kMaxNumberFilter) return *error = "number is longer than 64 characters", false;
      f.number = value;
    } else if (key == "from" || key == "to") {
      if (!ParseDay(value, &next)) return *error = key + " must be a day YYYY-MM-DD", false;
      (key == "from" ? f.from_day : f.to_day) = value;
    } else if (key == "direction") {
      if (value != "in" && value != "out") return *error = "direction must be in or out", false;
      f.direction = value;
    } else if (key == "min_duration") {
      if (!ParseInt(value, 0, 100000000, &n)) return *error = "min_duration must be a number of seconds", false;
      f.min_duration_s = n;
    } else if (key == "page") {
      if (!ParseInt(value, 1, 100000000, &n)) return *error = "page must be a number from 1", false;
      f.page = n;
    } else if (key == "per_page") {
      if (!ParseInt(value, 1, kMaxPerPage, &n)) return *error = "per_page must be a number 1..200", false;
      f.per_page = static_cast<int>(n);
    }
    // Other parameters (a form's submit button, ...) are ignored.
  }
  *out = f;
  return true;
}

CallStore::CallStore(std::string db_url) : url_(std::move(db_url)) {
  postgres_ = url_.rfind("sqlite:", 0) != 0;
}

CallStore::~CallStore() {
  if (pg_ != nullptr) PQfinish(pg_);
}

std::string CallStore::Where(const CallFilter& f, std::vector<Param>* p) const {
  std::string w = " WHERE 1=1";
  auto text = [&](std::string s) { p->push_back(Param{false, 0, std::move(s)}); };
  auto integer = [&](int64_t i) { p->push_back(Param{true, i, {}}); };
  if (f.line) {
    w += " AND line = ?";
    integer(*f.line);
  }
  if (!f.number.empty()) {
    // A plain substring search (no pattern characters to escape).
    w += postgres_ ? " AND (strpos(coalesce(cid_number, ''), ?) > 0 OR strpos(coalesce(digits, ''), ?) > 0)"
                   : " AND (instr(coalesce(cid_number, ''), ?) > 0 OR instr(coalesce(digits, ''), ?) > 0)";
    text(f.number);
    text(f.number);
  }
  std::string next;
  if (!f.from_day.empty()) {
    w += std::string(" AND ") + kStartExpr + " >= ?";
    text(f.from_day + "T00:00:00.000Z");
  }
  if (!f.to_day.empty() && ParseDay(f.to_day, &next)) {
    w += std::string(" AND ") + kStartExpr + " < ?";
    text(next + "T00:00:00.000Z");
  }
  if (!f.direction.empty()) {
    w += " AND direction = ?";
    text(f.direction);
  }
  if (f.min_duration_s) {
    w += " AND duration_ms >= ?";
    integer(*f.min_duration_s * 1000);
  }
  return w;
}

bool CallStore::List(const CallFilter& f, std::vector<StoredCall>* calls, int64_t* total, std::string* error) {
  calls->clear();
  std::vector<Param> params;
  const std::string where = Where(f, &params);
  Rows rows;
  if (!Run("SELECT count(*) FROM calls" + where, params, &rows, error)) return false;
  *total = rows.empty() || !rows[0][0] ? 0 : std::strtoll(rows[0][0]->c_str(), nullptr, 10);
  params.push_back(Param{true, f.per_page, {}});
  params.push_back(Param{true, (f.page - 1) * f.per_page, {}});
  if (!Run("SELECT id, " + ColumnList() + " FROM calls" + where + " ORDER BY " + kStartExpr +
               " DESC, id DESC LIMIT ? OFFSET ?",
           params, &rows, error))
    return false;
  for (auto& r : rows) {
    StoredCall c;
    c.id = std::strtoll(r[0].value_or("0").c_str(), nullptr, 10);
    r.erase(r.begin());
    if (!CallRowFromValues(r, &c.row)) {
      *error = "call " + std::to_string(c.id) + " in the log cannot be read";
      return false;
    }
    calls->push_back(std::move(c));
  }
  return true;
}

bool CallStore::Get(int64_t id, StoredCall* call, bool* found, std::string* error) {
  Rows rows;
  *found = false;
  if (!Run("SELECT id, " + ColumnList() + " FROM calls WHERE id = ?", {Param{true, id, {}}}, &rows, error))
    return false;
  if (rows.empty()) return true;
  call->id = id;
  rows[0].erase(rows[0].begin());
  if (!CallRowFromValues(rows[0], &call->row)) {
    *error = "call " + std::to_string(id) + " in the log cannot be read";
    return false;
  }
  *found = true;
  return true;
}

bool CallStore::Run(const std::string& sql, const std::vector<Param>& params, Rows* rows, std::string* error) {
  rows->clear();
  return postgres_ ? RunPostgres(Placeholders(sql, true), params, rows, error) : RunSqlite(sql, params, rows, error);
}

bool CallStore::RunSqlite(const std::string& sql, const std::vector<Param>& params, Rows* rows, std::string* error) {
  const std::string path = url_.substr(7);
  sqlite3* db = nullptr;
  // Read-only, and never through a symbolic link, as the service opens it.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    *error = "cannot open the call log " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
  for (size_t i = 0; ok && i < params.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    ok = (params[i].integer ? sqlite3_bind_int64(st, at, params[i].i)
                            : sqlite3_bind_text(st, at, params[i].s.data(), static_cast<int>(params[i].s.size()),
                                                SQLITE_TRANSIENT)) == SQLITE_OK;
  }
  int rc = SQLITE_DONE;
  while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<std::optional<std::string>> r;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (sqlite3_column_type(st, i) == SQLITE_NULL) r.emplace_back();
      else r.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    }
    rows->push_back(std::move(r));
  }
  if (!ok || rc != SQLITE_DONE) {
    *error = "call log " + path + ": " + sqlite3_errmsg(db);
    ok = false;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

bool CallStore::RunPostgres(const std::string& sql, const std::vector<Param>& params, Rows* rows,
                            std::string* error) {
  std::lock_guard<std::mutex> g(pg_lock_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (pg_ == nullptr || PQstatus(pg_) != CONNECTION_OK) {
      if (pg_ != nullptr) PQfinish(pg_);
      const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
      const char* values[] = {"3", "cardrecord-web", url_.c_str(), nullptr};
      pg_ = PQconnectdbParams(keys, values, 1);
      if (pg_ == nullptr || PQstatus(pg_) != CONNECTION_OK) {
        // The message names the server, never the URL with its password.
        *error = "cannot reach the PostgreSQL call log: " + (pg_ ? OneLine(PQerrorMessage(pg_)) : "out of memory");
        if (pg_ != nullptr) PQfinish(pg_);
        pg_ = nullptr;
        return false;
      }
    }
    std::vector<std::string> text;
    for (const Param& p : params) text.push_back(p.integer ? std::to_string(p.i) : p.s);
    std::vector<const char*> values;
    for (const std::string& t : text) values.push_back(t.c_str());
    PGresult* r = PQexecParams(pg_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0);
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
      for (int i = 0; i < PQntuples(r); ++i) {
        std::vector<std::optional<std::string>> row;
        for (int j = 0; j < PQnfields(r); ++j)
          row.push_back(PQgetisnull(r, i, j) ? std::nullopt : std::optional<std::string>(PQgetvalue(r, i, j)));
        rows->push_back(std::move(row));
      }
      PQclear(r);
      return true;
    }
    PQclear(r);
    *error = "PostgreSQL call log: " + OneLine(PQerrorMessage(pg_));
    // A connection lost since the last query is made again once.
    if (PQstatus(pg_) == CONNECTION_OK) return false;
  }
  return false;
}

}  // namespace cardrecord
