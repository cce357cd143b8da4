#include "tools/cardrecord/pg_db.h"

#include <libpq-fe.h>

#include <regex>
#include <vector>

#include "tools/cardrecord/schema.h"

namespace cardrecord {

namespace {

// Any advisory-lock key that other applications are unlikely to use.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7423001)";

std::string OneLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

struct Result {
  PGresult* r = nullptr;
  ~Result() { PQclear(r); }
};

}  // namespace

PgDb::~PgDb() { Disconnect(); }

void PgDb::Disconnect() {
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
}

std::string PgDb::SafeUrl() const {
  // postgresql://user:secret@host/db -> postgresql://user:***@host/db; password=... likewise.
  std::string s = std::regex_replace(url_, std::regex("(://[^:/@]*:)[^@]*@"), "$1***@");
  return std::regex_replace(s, std::regex("(password=)[^& ]*"), "$1***");
}

bool PgDb::Exec(const char* sql, std::string* error) {
  Result res{PQexec(conn_, sql)};
  const ExecStatusType st = PQresultStatus(res.r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    *error = "PostgreSQL " + SafeUrl() + ": " + OneLine(PQerrorMessage(conn_));
    return false;
  }
  return true;
}

bool PgDb::Connect(std::string* error) {
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return true;
  Disconnect();
  // Defaults that the URL may override: a bounded connect time, and a name
  // that shows in pg_stat_activity.
  const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
  const char* values[] = {"3", "cardrecord", url_.c_str(), nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
    *error = "cannot reach PostgreSQL " + SafeUrl() + ": " + (conn_ ? OneLine(PQerrorMessage(conn_)) : "out of memory");
    Disconnect();
    return false;
  }
  // Quiet notices ("relation already exists, skipping") stay out of the log.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  std::string why;
  bool ok = Exec("BEGIN", &why) && Exec(kSchemaLock, &why) &&
            Exec("CREATE TABLE IF NOT EXISTS cardrecord_schema (version integer NOT NULL)", &why);
  int have = 0;
  if (ok) {
    Result res{PQexec(conn_, "SELECT max(version) FROM cardrecord_schema")};
    if (PQresultStatus(res.r) != PGRES_TUPLES_OK) {
      why = "PostgreSQL " + SafeUrl() + ": " + OneLine(PQerrorMessage(conn_));
      ok = false;
    } else if (!PQgetisnull(res.r, 0, 0)) {
      have = std::atoi(PQgetvalue(res.r, 0, 0));
    }
  }
  if (ok && have > kLatestSchema) {
    why = "PostgreSQL " + SafeUrl() + ": call log has schema version " + std::to_string(have) +
          ", newer than this cardrecord knows (" + std::to_string(kLatestSchema) + ")";
    ok = false;
  }
  for (int v = have + 1; ok && v <= kLatestSchema; ++v) {
    const std::string step = SchemaStep(SqlDialect::kPostgres, v);
    // libpq runs several statements of one simple query in one go.
    ok = (step.empty() || Exec(step.c_str(), &why)) &&
         Exec(("INSERT INTO cardrecord_schema (version) VALUES (" + std::to_string(v) + ")").c_str(), &why);
  }
  if (ok) ok = Exec("COMMIT", &why);
  if (!ok) {
    *error = why;
    Disconnect();
    return false;
  }
  return true;
}

bool PgDb::InsertCall(const CallRow& row, std::string* error) {
  if (conn_ == nullptr && !Connect(error)) return false;
  static const std::string sql = "INSERT INTO calls (" + ColumnList() + ") VALUES (" +
                                 PlaceholderList(SqlDialect::kPostgres) +
                                 ") ON CONFLICT (host, line, ended) DO NOTHING";
  const auto values = CallRowValues(row);
  std::vector<const char*> params(kCallColumnCount);
  for (int i = 0; i < kCallColumnCount; ++i) params[i] = values[i] ? values[i]->c_str() : nullptr;
  Result res{PQexecParams(conn_, sql.c_str(), kCallColumnCount, nullptr, params.data(), nullptr, nullptr, 0)};
  if (PQresultStatus(res.r) != PGRES_COMMAND_OK) {
    *error = "PostgreSQL " + SafeUrl() + ": " + OneLine(PQerrorMessage(conn_));
    // A broken connection is made anew on the next try.
    if (PQstatus(conn_) != CONNECTION_OK) Disconnect();
    return false;
  }
  return true;
}

bool PgDb::InsertPurged(const std::string& host, const std::string& file, const std::string& when,
                        std::string* error) {
  if (conn_ == nullptr && !Connect(error)) return false;
  static const char sql[] =
      "INSERT INTO purged (host, file, purged_at) VALUES ($1, $2, $3) ON CONFLICT (host, file) DO NOTHING";
  const char* params[] = {host.c_str(), file.c_str(), when.c_str()};
  Result res{PQexecParams(conn_, sql, 3, nullptr, params, nullptr, nullptr, 0)};
  if (PQresultStatus(res.r) != PGRES_COMMAND_OK) {
    *error = "PostgreSQL " + SafeUrl() + ": " + OneLine(PQerrorMessage(conn_));
    if (PQstatus(conn_) != CONNECTION_OK) Disconnect();
    return false;
  }
  return true;
}

}  // namespace cardrecord
