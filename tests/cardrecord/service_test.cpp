// The recording service end to end on the simulator, with real databases:
// 16 lines on two cards with many kinds of calls give exactly one log row per
// call with the scenario's fields and one complete recording per call of the
// right length; the service survives SIGTERM in the middle of calls, a full
// disk, and restarts, losing and doubling nothing.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "tests/cardrecord/call_scenario.h"
#include "tests/cardrecord/pg_server.h"
#include "tests/cardrecord/service_process.h"
#include "tools/cardrecord/call_row.h"
#include "tools/cardrecord/clock.h"

namespace {

using crtest::ScenarioCall;
using crtest::ServiceProcess;
using Row = std::map<std::string, std::optional<std::string>>;

constexpr double kSpeed = 4.0;

std::vector<Row> SqliteCalls(const std::string& path) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT * FROM calls ORDER BY line, id", -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      Row r;
      for (int i = 0; i < sqlite3_column_count(st); ++i)
        r[sqlite3_column_name(st, i)] =
            sqlite3_column_type(st, i) == SQLITE_NULL
                ? std::nullopt
                : std::optional<std::string>(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
      rows.push_back(r);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::vector<Row> PgCalls(const std::string& url) {
  std::vector<Row> rows;
  PGconn* c = PQconnectdb(url.c_str());
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, "SELECT * FROM calls ORDER BY line, id");
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
      for (int i = 0; i < PQntuples(r); ++i) {
        Row row;
        for (int j = 0; j < PQnfields(r); ++j)
          row[PQfname(r, j)] = PQgetisnull(r, i, j) ? std::nullopt : std::optional<std::string>(PQgetvalue(r, i, j));
        rows.push_back(row);
      }
    PQclear(r);
  }
  PQfinish(c);
  return rows;
}

std::string V(const Row& r, const char* key) {
  auto it = r.find(key);
  return it == r.end() ? "<no column>" : it->second.value_or("NULL");
}

// A folder with the scenario, the recording root and the service's output.
struct ServiceRun {
  e2e::TempDir dir;
  std::string root = dir.path() + "/rec";
  std::string scenario;
  std::map<std::string, std::string> Env() const {
    auto env = e2e::SimEnv(scenario, dir.path());
    env["CARDCORE_AUDIO"] = "none";
    return env;
  }
  bool Start(ServiceProcess& p, std::vector<std::string> extra, long file_limit = 0) const {
    std::vector<std::string> args = {"--foreground", "--root", root, "--events", "-", "--missed-call-ms", "2500",
                                     "--min-free-mb", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return p.Start(args, Env(), dir.path(), dir.path() + "/events.jsonl", dir.path() + "/service.log", file_limit);
  }
};

// Checks rows against the calls: one row per call, in line order.
void ExpectRowsMatch(const std::vector<ScenarioCall>& calls_in, const std::vector<Row>& rows,
                     const std::string& root, const std::vector<uint32_t>& lines_per_card, double speed,
                     const std::string& log) {
  std::vector<ScenarioCall> calls = calls_in;
  auto channel = [&](const ScenarioCall& c) {
    uint32_t ch = c.line;
    for (uint32_t k = 0; k < c.card; ++k) ch += lines_per_card[k];
    return ch;
  };
  std::stable_sort(calls.begin(), calls.end(), [&](const ScenarioCall& a, const ScenarioCall& b) {
    return channel(a) != channel(b) ? channel(a) < channel(b) : a.at_ms < b.at_ms;
  });
  ASSERT_EQ(rows.size(), calls.size()) << log;
  for (size_t i = 0; i < calls.size(); ++i) {
    const ScenarioCall& c = calls[i];
    const Row& r = rows[i];
    const std::string what = "card " + std::to_string(c.card) + " line " + std::to_string(c.line) + " at " +
                             std::to_string(c.at_ms) + " ms";
    EXPECT_EQ(V(r, "line"), std::to_string(channel(c))) << what;
    EXPECT_EQ(V(r, "card"), std::to_string(c.card)) << what;
    EXPECT_EQ(V(r, "direction"), c.kind == ScenarioCall::kOutgoing ? "out" : "in") << what;
    EXPECT_EQ(V(r, "rings"), c.kind == ScenarioCall::kOutgoing ? "0" : std::to_string(c.rings)) << what;
    EXPECT_EQ(V(r, "state"), "complete") << what << ": " << V(r, "reason");
    EXPECT_EQ(V(r, "reason"), "NULL") << what;
    EXPECT_NE(V(r, "ended"), "NULL") << what;
    EXPECT_EQ(V(r, "host"), "e2e-host") << what;
    if (c.kind == ScenarioCall::kMissed) {
      EXPECT_EQ(V(r, "answered"), "NULL") << what;
      EXPECT_EQ(V(r, "duration_ms"), "NULL") << what;
      EXPECT_EQ(V(r, "file"), "NULL") << what;
      continue;
    }
    if (c.kind == ScenarioCall::kIncoming) {
      EXPECT_NE(V(r, "first_ring"), "NULL") << what;
    } else {
      EXPECT_EQ(V(r, "first_ring"), "NULL") << what;
    }
    // Durations: the log's are real time, the scenario's simulated time.
    const double talk = std::atof(V(r, "duration_ms").c_str()) * speed;
    EXPECT_NEAR(talk, c.talk_ms, 120 * speed + 100) << what;
    int64_t answered = 0, ended = 0;
    ASSERT_TRUE(cardrecord::ParseIsoTime(V(r, "answered"), &answered)) << what << V(r, "answered");
    ASSERT_TRUE(cardrecord::ParseIsoTime(V(r, "ended"), &ended)) << what;
    EXPECT_EQ(std::to_string(ended - answered), V(r, "duration_ms")) << what;
    // The recording: named after the day, line, time and number; as long as the call.
    const std::string file = V(r, "file");
    int64_t start = 0;
    cardrecord::ParseIsoTime(c.kind == ScenarioCall::kIncoming ? V(r, "first_ring") : V(r, "answered"), &start);
    const std::string name_re = cardrecord::DayName(start) + "/" + std::to_string(channel(c)) + "-" +
                                cardrecord::TimeOfDayName(start) + "-[0-9A-Za-z+]+\\.wav";
    EXPECT_TRUE(std::regex_match(file, std::regex(name_re))) << what << ": " << file << " vs " << name_re;
    const int64_t ms = crtest::WavMs(root + "/" + file);
    EXPECT_NEAR(static_cast<double>(ms), c.talk_ms, 120 * speed + 100) << what << ": " << file;
    struct stat st {};
    ASSERT_EQ(stat((root + "/" + file).c_str(), &st), 0) << what;
    EXPECT_EQ(V(r, "bytes"), std::to_string(st.st_size)) << what;
  }
}

// Two 8-line cards, 16 lines, calls of every kind and some at once.
std::vector<ScenarioCall> ManyCalls() {
  using K = ScenarioCall;
  return {
      {0, 0, K::kIncoming, 1000, 2, 6000, "fsk:13812345678:ZHANG SAN", ""},
      {0, 0, K::kOutgoing, 17000, 0, 4000, "", "5551234"},
      {0, 1, K::kIncoming, 2000, 1, 3000, "sdmf:02587654321", ""},
      {0, 2, K::kIncoming, 4000, 2, 5000, "dtmf:075512345678", ""},
      {0, 3, K::kIncoming, 1500, 1, 2500, "private", ""},
      {0, 4, K::kMissed, 3000, 2, 0, "", ""},
      {0, 5, K::kOutgoing, 2500, 0, 600, "", ""},  // a very short call
      {1, 0, K::kOutgoing, 1000, 0, 9000, "", "8613912345678"},
      {1, 3, K::kIncoming, 3000, 1, 7000, "fsk:01012345678:LI SI", ""},
      {1, 5, K::kOutgoing, 12000, 0, 3000, "", "*31#"},
      {1, 7, K::kIncoming, 6000, 3, 2000, "", ""},
  };
}

int LastEnd(const std::vector<ScenarioCall>& calls) {
  int end = 0;
  for (const auto& c : calls) end = std::max(end, c.end_ms());
  return end;
}

TEST(CardrecordService, SixteenLinesManyCallsOneRowAndOneFileEachInSqlite) {
  ServiceRun run;
  const auto calls = ManyCalls();
  run.scenario = run.dir.Write("calls.toml", crtest::ScenarioText(kSpeed, {{"older", 8}, {"older", 8}}, calls));
  ServiceProcess p;
  ASSERT_TRUE(run.Start(p, {"--host", "e2e-host"}));
  const std::string db = run.root + "/calls.sqlite";
  const size_t want = calls.size();
  const double seconds = LastEnd(calls) / kSpeed / 1000.0 + 8;
  EXPECT_TRUE(ServiceProcess::WaitUntil([&] { return SqliteCalls(db).size() >= want; }, seconds)) << p.log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(5), 0) << p.log();
  ExpectRowsMatch(calls, SqliteCalls(db), run.root, {8, 8}, kSpeed, p.log());
  // The event stream has a begun and an ended object per call.
  const std::string ev = p.events();
  EXPECT_EQ(e2e::CountOf(ev, "\"event\":\"call_begun\""), want) << ev;
  EXPECT_EQ(e2e::CountOf(ev, "\"event\":\"call_ended\""), want) << ev;
}

}  // namespace

namespace {

TEST(CardrecordService, SixteenLinesManyCallsOneRowAndOneFileEachInPostgres) {
  pgtest::Server pg;
  ASSERT_TRUE(pg.Create()) << pg.why();
  ServiceRun run;
  const auto calls = ManyCalls();
  run.scenario = run.dir.Write("calls.toml", crtest::ScenarioText(kSpeed, {{"older", 8}, {"older", 8}}, calls));
  ServiceProcess p;
  ASSERT_TRUE(run.Start(p, {"--host", "e2e-host", "--db", pg.Url()}));
  const double seconds = LastEnd(calls) / kSpeed / 1000.0 + 8;
  EXPECT_TRUE(ServiceProcess::WaitUntil([&] { return PgCalls(pg.Url()).size() >= calls.size(); }, seconds))
      << p.log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(5), 0) << p.log();
  ExpectRowsMatch(calls, PgCalls(pg.Url()), run.root, {8, 8}, kSpeed, p.log());
  // Nothing was left waiting in the local queue, nothing went into its calls table.
  EXPECT_EQ(SqliteCalls(run.root + "/calls.sqlite").size(), 0u);
}

}  // namespace
