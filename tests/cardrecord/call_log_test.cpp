// The call log on both databases, real ones: an SQLite file and a PostgreSQL
// server started by the test. The table has exactly the agreed columns,
// values go in as parameters (hostile text is stored as text), a call
// delivered twice is stored once, the SQLite schema migrates, and rows for an
// unreachable server wait in the local queue (across a restart) and arrive
// once it is back; so do the marks of recordings removed by retention.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/cardrecord/pg_server.h"
#include "tests/e2e/tool_process.h"
#include "tools/cardrecord/call_log.h"
#include "tools/cardrecord/pg_db.h"
#include "tools/cardrecord/sqlite_db.h"

namespace cardrecord {
namespace {

// The columns of `calls`, as the log's readers rely on them.
const std::vector<std::string> kAgreedColumns = {
    "id",         "host",         "card",          "line",
    "direction",  "first_ring",   "answered",      "ended",
    "duration_ms", "rings",       "cid_format",    "cid_status",
    "cid_number", "cid_name",     "cid_datetime",  "cid_number_absent",
    "cid_name_absent", "digits",  "file",          "bytes",
    "state",      "reason"};

CallRow Row(uint32_t line, int n) {
  CallRow r;
  r.host = "rec1";
  r.card = line / 8;
  r.line = line;
  r.direction = "in";
  r.first_ring = "2026-12-18T09:30:0" + std::to_string(n % 10) + ".000Z";
  r.answered = "2026-12-18T09:30:1" + std::to_string(n % 10) + ".000Z";
  r.ended = "2026-12-18T09:31:" + std::to_string(10 + n) + ".250Z";
  r.duration_ms = 60000 + n;
  r.rings = 2;
  r.cid_format = "mdmf";
  r.cid_status = "ok";
  r.cid_number = "0258765432" + std::to_string(n % 10);
  r.cid_name = "ZHANG SAN";
  r.digits = "12#";
  r.file = "2026-12-18/" + std::to_string(line) + "-093000-1.wav";
  r.bytes = 960044;
  r.state = "complete";
  return r;
}

// What a hostile caller-ID could carry: quotes, statement ends, comments.
CallRow HostileRow() {
  CallRow r = Row(3, 1);
  r.cid_name = "x'); DROP TABLE calls; --";
  r.cid_number = "1\"2'3\\4";
  r.digits = "';--";
  r.reason = "line\nbreak \xe5\xbc\xa0";
  r.state = "truncated";
  return r;
}

using Values = std::vector<std::optional<std::string>>;

Values SqliteRows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  Values out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW)
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        out.push_back(sqlite3_column_type(st, i) == SQLITE_NULL
                          ? std::nullopt
                          : std::optional<std::string>(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

Values PgRows(const std::string& url, const std::string& sql) {
  Values out;
  PGconn* c = PQconnectdb(url.c_str());
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
      for (int i = 0; i < PQntuples(r); ++i)
        for (int j = 0; j < PQnfields(r); ++j)
          out.push_back(PQgetisnull(r, i, j) ? std::nullopt : std::optional<std::string>(PQgetvalue(r, i, j)));
    else
      ADD_FAILURE() << sql << ": " << PQerrorMessage(c);
    PQclear(r);
  } else {
    ADD_FAILURE() << PQerrorMessage(c);
  }
  PQfinish(c);
  return out;
}

std::vector<std::string> Texts(const Values& v) {
  std::vector<std::string> s;
  for (const auto& x : v) s.push_back(x.value_or("NULL"));
  return s;
}

const std::string kRowColumns =
    "SELECT host, card, line, direction, first_ring, answered, ended, duration_ms, rings, cid_format, "
    "cid_status, cid_number, cid_name, cid_datetime, cid_number_absent, cid_name_absent, digits, file, "
    "bytes, state, reason FROM calls ";
const std::string kRowQuery = kRowColumns + "ORDER BY id";

TEST(CardrecordSqliteLog, NewFileHasTheAgreedTableInWalModeAndKeepsValuesAsText) {
  e2e::TempDir dir;
  const std::string path = dir.path() + "/calls.sqlite";
  std::string why;
  {
    SqliteDb db;
    ASSERT_TRUE(db.Open(path, &why)) << why;
    EXPECT_EQ(db.SchemaVersion(), SqliteDb::kSchemaVersion);
    ASSERT_TRUE(db.InsertCall(HostileRow(), &why)) << why;
    ASSERT_TRUE(db.InsertCall(Row(4, 2), &why)) << why;
    // The same call again (a repeated delivery) is stored once.
    ASSERT_TRUE(db.InsertCall(Row(4, 2), &why)) << why;
  }
  EXPECT_EQ(Texts(SqliteRows(path, "SELECT name FROM pragma_table_info('calls') ORDER BY cid")), kAgreedColumns);
  EXPECT_EQ(Texts(SqliteRows(path, "PRAGMA journal_mode")), std::vector<std::string>{"wal"});
  const Values rows = SqliteRows(path, kRowQuery);
  ASSERT_EQ(rows.size(), 2u * kCallColumnCount);
  EXPECT_EQ(Values(rows.begin(), rows.begin() + kCallColumnCount), CallRowValues(HostileRow()));
  EXPECT_EQ(Values(rows.begin() + kCallColumnCount, rows.end()), CallRowValues(Row(4, 2)));
  EXPECT_EQ(Texts(SqliteRows(path, "SELECT typeof(duration_ms), typeof(bytes) FROM calls LIMIT 1")),
            (std::vector<std::string>{"integer", "integer"}));
}

TEST(CardrecordSqliteLog, OlderSchemaIsMigratedKeepingItsRowsAndANewerOneIsRefused) {
  e2e::TempDir dir;
  const std::string path = dir.path() + "/calls.sqlite";
  std::string why;
  {
    SqliteDb v1;
    ASSERT_TRUE(v1.Open(path, &why, 1)) << why;
    EXPECT_EQ(v1.SchemaVersion(), 1);
    ASSERT_TRUE(v1.InsertCall(Row(1, 1), &why)) << why;
    EXPECT_FALSE(v1.Enqueue(Row(1, 2), &why));  // no queue before version 2
  }
  {
    SqliteDb db;
    ASSERT_TRUE(db.Open(path, &why)) << why;
    EXPECT_EQ(db.SchemaVersion(), SqliteDb::kSchemaVersion);
    EXPECT_TRUE(db.Enqueue(Row(1, 2), &why)) << why;
    EXPECT_EQ(db.QueueLength(), 1);
    sqlite3_exec(db.handle(), "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  }
  EXPECT_EQ(SqliteRows(path, kRowQuery), CallRowValues(Row(1, 1)));
  SqliteDb newer;
  EXPECT_FALSE(newer.Open(path, &why));
  EXPECT_NE(why.find("schema version 99, newer than this cardrecord knows"), std::string::npos) << why;
}

class CardrecordPgLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new pgtest::Server();
    if (!server_->Create()) {
      why_ = server_->why();
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr) << why_;
    if (!server_->running()) {
      ASSERT_TRUE(server_->Start()) << server_->why();
    }
    // Every test begins with an empty log.
    PGconn* c = PQconnectdb(server_->Url().c_str());
    PQclear(PQexec(c, "DROP TABLE IF EXISTS calls, purged, cardrecord_schema"));
    PQfinish(c);
  }
  static pgtest::Server* server_;
  static std::string why_;
};
pgtest::Server* CardrecordPgLog::server_ = nullptr;
std::string CardrecordPgLog::why_;

TEST_F(CardrecordPgLog, ServerGetsTheAgreedTableAndValuesAsParameters) {
  PgDb db(server_->Url());
  std::string why;
  ASSERT_TRUE(db.Connect(&why)) << why;
  ASSERT_TRUE(db.InsertCall(HostileRow(), &why)) << why;
  ASSERT_TRUE(db.InsertCall(Row(4, 2), &why)) << why;
  ASSERT_TRUE(db.InsertCall(Row(4, 2), &why)) << why;  // delivered twice, stored once
  db.Disconnect();
  // A second host connecting finds the schema made and adds to it.
  PgDb other(server_->TcpUrl());
  ASSERT_TRUE(other.Connect(&why)) << why;
  CallRow r = Row(4, 2);
  r.host = "rec2";
  ASSERT_TRUE(other.InsertCall(r, &why)) << why;

  EXPECT_EQ(Texts(PgRows(server_->Url(),
                         "SELECT column_name FROM information_schema.columns WHERE table_name = 'calls' "
                         "ORDER BY ordinal_position")),
            kAgreedColumns);
  const Values rows = PgRows(server_->Url(), kRowQuery);
  ASSERT_EQ(rows.size(), 3u * kCallColumnCount);
  EXPECT_EQ(Values(rows.begin(), rows.begin() + kCallColumnCount), CallRowValues(HostileRow()));
  EXPECT_EQ(Values(rows.begin() + 2 * kCallColumnCount, rows.end()), CallRowValues(r));
  EXPECT_EQ(Texts(PgRows(server_->Url(), "SELECT max(version) FROM cardrecord_schema")),
            std::vector<std::string>{std::to_string(kLatestSchema)});
  EXPECT_EQ(PgDb("postgresql://u:secret@h/db?password=two").SafeUrl(), "postgresql://u:***@h/db?password=***");
}

TEST_F(CardrecordPgLog, RowsWaitInTheLocalQueueWhileTheServerIsDownAndArriveOnce) {
  e2e::TempDir dir;
  const std::string local = dir.path() + "/calls.sqlite";
  std::string why;
  int n = 0;
  {
    auto log = CallLog::Open(server_->Url(), local, &why);
    ASSERT_TRUE(log) << why;
    for (; n < 3; ++n) log->Add(Row(n, n));
    log->MarkPurged("rec1", "2026-11-01/0-093000-1.wav");
    EXPECT_TRUE(log->Flush(5000));
    ASSERT_TRUE(server_->Stop());
    for (; n < 8; ++n) log->Add(Row(n, n));
    log->MarkPurged("rec1", "2026-11-01/1-093000-2.wav");
    log->MarkPurged("rec1", "2026-11-02/2-093000-3.wav");
    EXPECT_FALSE(log->Flush(800));  // in the file, not on the server
    EXPECT_EQ(log->Pending(), 7);
  }
  // The service restarts while the server is still down: the rows and marks are still queued.
  EXPECT_EQ(Texts(SqliteRows(local, "SELECT count(*) FROM outbox")), std::vector<std::string>{"5"});
  EXPECT_EQ(Texts(SqliteRows(local, "SELECT file FROM purged_outbox ORDER BY seq")),
            (std::vector<std::string>{"2026-11-01/1-093000-2.wav", "2026-11-02/2-093000-3.wav"}));
  // One row and one mark did reach the server before their acknowledgement was lost.
  ASSERT_TRUE(server_->Start());
  {
    PgDb db(server_->Url());
    ASSERT_TRUE(db.Connect(&why)) << why;
    ASSERT_TRUE(db.InsertCall(Row(3, 3), &why)) << why;
    ASSERT_TRUE(db.InsertPurged("rec1", "2026-11-01/1-093000-2.wav", "2026-12-18T00:00:00.000Z", &why)) << why;
  }
  {
    auto log = CallLog::Open(server_->Url(), local, &why);
    ASSERT_TRUE(log) << why;
    for (; n < 10; ++n) log->Add(Row(n, n));
    EXPECT_TRUE(log->Flush(5000));
    EXPECT_EQ(log->Pending(), 0);
  }
  Values want;
  for (int i = 0; i < 10; ++i)
    for (auto& v : CallRowValues(Row(i, i))) want.push_back(v);
  const Values got = PgRows(server_->Url(), kRowColumns + "ORDER BY line");
  EXPECT_EQ(Texts(got), Texts(want));
  EXPECT_EQ(Texts(SqliteRows(local, "SELECT count(*) FROM outbox")), std::vector<std::string>{"0"});
  // Each mark once on the server, and all of them in the local table too.
  const std::vector<std::string> files = {"2026-11-01/0-093000-1.wav", "2026-11-01/1-093000-2.wav",
                                          "2026-11-02/2-093000-3.wav"};
  EXPECT_EQ(Texts(PgRows(server_->Url(), "SELECT file FROM purged WHERE host = 'rec1' ORDER BY file")), files);
  EXPECT_EQ(Texts(SqliteRows(local, "SELECT file FROM purged ORDER BY file")), files);
  EXPECT_EQ(Texts(SqliteRows(local, "SELECT count(*) FROM purged_outbox")), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace cardrecord
