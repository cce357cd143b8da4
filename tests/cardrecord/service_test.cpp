// The recording service end to end on the simulator, with real databases:
// 16 lines on two cards with many kinds of calls give exactly one log row per
// call with the scenario's fields and one complete recording per call of the
// right length; the service survives SIGTERM in the middle of calls, a full
// disk, and restarts, losing and doubling nothing.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>

#include "tests/cardrecord/call_scenario.h"
#include "tests/cardrecord/pg_server.h"
#include "tests/cardrecord/service_process.h"
#include "tools/cardrecord/call_row.h"
#include "tools/cardrecord/clock.h"
#include "tools/cardrecord/naming.h"
#include "tools/cardrecord/password.h"

namespace {

using crtest::ScenarioCall;
using crtest::ServiceProcess;
using Row = std::map<std::string, std::optional<std::string>>;

using crtest::kSpeed;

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
    // Caller-ID as the scenario sent it, and the digits dialled.
    std::string format = "NULL", datetime = "NULL", name = "NULL", number = "NULL", absent = "NULL";
    if (c.cid.rfind("fsk:", 0) == 0) format = "mdmf", datetime = "12181405";
    if (c.cid.rfind("sdmf:", 0) == 0) format = "sdmf", datetime = "12181406";
    if (c.cid.rfind("dtmf:", 0) == 0) format = "dtmf";
    if (c.cid == "private") format = "sdmf", datetime = "12181407", absent = "P";
    if (!c.number().empty()) number = c.number();
    if (!c.name().empty()) name = c.name();
    EXPECT_EQ(V(r, "cid_format"), format) << what;
    EXPECT_EQ(V(r, "cid_status"), format == "NULL" ? "NULL" : "ok") << what;
    EXPECT_EQ(V(r, "cid_number"), number) << what;
    EXPECT_EQ(V(r, "cid_name"), name) << what;
    EXPECT_EQ(V(r, "cid_datetime"), datetime) << what;
    EXPECT_EQ(V(r, "cid_number_absent"), absent) << what;
    EXPECT_EQ(V(r, "cid_name_absent"), "NULL") << what;
    EXPECT_EQ(V(r, "digits"), c.digits.empty() ? "NULL" : c.digits) << what;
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
                                cardrecord::TimeOfDayName(start) + "-" +
                                cardrecord::FileNumber(c.kind == ScenarioCall::kOutgoing ? c.digits : c.number(),
                                                       c.cid == "private" ? 'P' : 0) +
                                "\\.wav";
    EXPECT_TRUE(std::regex_match(file, std::regex(name_re))) << what << ": " << file << " vs " << name_re;
    const int64_t ms = crtest::WavMs(root + "/" + file);
    EXPECT_NEAR(static_cast<double>(ms), c.talk_ms - c.gap_ms / 2.0, 120 * speed + 100 + c.gap_ms / 2.0)
        << what << ": " << file << "\n" << log;
    struct stat st {};
    ASSERT_EQ(stat((root + "/" + file).c_str(), &st), 0) << what;
    EXPECT_EQ(V(r, "bytes"), std::to_string(st.st_size)) << what;
  }
}

// Two 8-line cards of the two PCI families, 16 lines, calls of every kind and some at once.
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
      {1, 5, K::kOutgoing, 12000, 0, 3000, "", "*31#", 2000},  // card 1 stalls at 13 s
      {1, 7, K::kIncoming, 6000, 3, 2000, "", ""},
  };
}

// Card 1 stops delivering in the middle of a call until the driver's watchdog restarts it.
const std::map<uint32_t, std::string> kStall = {{1, "[[card.fault]]\nkind = \"stall\"\nat_ms = 13000\n"}};

int LastEnd(const std::vector<ScenarioCall>& calls) {
  int end = 0;
  for (const auto& c : calls) end = std::max(end, c.end_ms());
  return end;
}

TEST(CardrecordService, SixteenLinesManyCallsOneRowAndOneFileEachInSqlite) {
  ServiceRun run;
  const auto calls = ManyCalls();
  run.scenario = run.dir.Write("calls.toml", crtest::ScenarioText(kSpeed, {{"older", 8}, {"newer", 8}}, calls, kStall));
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
  // The stall of card 1 is logged with its card.
  EXPECT_NE(p.log().find("card 1: "), std::string::npos) << p.log();
}

}  // namespace

namespace {

TEST(CardrecordService, SixteenLinesManyCallsOneRowAndOneFileEachInPostgres) {
  pgtest::Server pg;
  ASSERT_TRUE(pg.Create()) << pg.why();
  ServiceRun run;
  const auto calls = ManyCalls();
  run.scenario = run.dir.Write("calls.toml", crtest::ScenarioText(kSpeed, {{"older", 8}, {"newer", 8}}, calls, kStall));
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

namespace {

// SIGTERM while calls are open: every open call is finished within 2 s (a
// whole recording, a row saying why it is short), exit status 0. A second
// start on the same root and log adds the next calls; nothing is lost or doubled.
TEST(CardrecordService, SigtermFinishesOpenCallsAndARestartLosesAndDoublesNothing) {
  using K = ScenarioCall;
  ServiceRun run;
  const std::vector<ScenarioCall> first = {
      {0, 0, K::kOutgoing, 500, 0, 1500, "", ""},      // over before the stop
      {0, 1, K::kOutgoing, 1000, 0, 60000, "", ""},    // open at the stop
      {0, 2, K::kIncoming, 500, 1, 60000, "", ""},     // open at the stop
      {0, 3, K::kOutgoing, 1500, 0, 60000, "", ""},    // open at the stop
  };
  run.scenario = run.dir.Write("first.toml", crtest::ScenarioText(kSpeed, {{"older", 8}}, first));
  const std::string db = run.root + "/calls.sqlite";
  {
    ServiceProcess p;
    ASSERT_TRUE(run.Start(p, {"--host", "e2e-host"}));
    ASSERT_TRUE(ServiceProcess::WaitUntil(
        [&] { return e2e::CountOf(p.events(), "\"event\":\"off_hook\"") >= 4 && SqliteCalls(db).size() >= 1; }, 15))
        << p.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto t0 = std::chrono::steady_clock::now();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.WaitExit(5), 0) << p.log();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 2.0) << p.log();
  }
  auto rows = SqliteCalls(db);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(V(rows[0], "state"), "complete");
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(V(rows[i], "state"), "truncated") << i;
    EXPECT_EQ(V(rows[i], "reason"), "the service stopped during the call") << i;
    const int64_t ms = crtest::WavMs(run.root + "/" + V(rows[i], "file"));
    EXPECT_NEAR(static_cast<double>(ms), std::atof(V(rows[i], "duration_ms").c_str()) * kSpeed, 200 * kSpeed) << i;
    EXPECT_GT(ms, 1000) << i;
  }
  // No file is left half-made.
  int partial = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(run.root))
    if (e.path().extension() == ".part") ++partial;
  EXPECT_EQ(partial, 0);

  // The service starts again (same root, same log) and records the next calls.
  run.scenario = run.dir.Write("second.toml", crtest::ScenarioText(kSpeed, {{"older", 8}}, {
                                                  {0, 4, K::kOutgoing, 500, 0, 2000, "", ""},
                                                  {0, 5, K::kIncoming, 500, 1, 2000, "", ""},
                                              }));
  {
    ServiceProcess p;
    ASSERT_TRUE(run.Start(p, {"--host", "e2e-host"}));
    EXPECT_TRUE(ServiceProcess::WaitUntil([&] { return SqliteCalls(db).size() >= 6; }, 15)) << p.log();
    p.Signal(SIGINT);
    EXPECT_EQ(p.WaitExit(5), 0) << p.log();
  }
  rows = SqliteCalls(db);
  ASSERT_EQ(rows.size(), 6u);
  std::set<std::string> ids, files;
  for (const Row& r : rows) {
    ids.insert(V(r, "id"));
    files.insert(V(r, "file"));
  }
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(files.size(), 6u);
  EXPECT_EQ(V(rows[4], "state"), "complete");
  EXPECT_EQ(V(rows[5], "state"), "complete");
}

// A small disk for the recordings: a tmpfs mounted on the root.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const char* size) : dir_(dir) {
    std::filesystem::create_directories(dir);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The recording root fills up during a call: that call is kept to what fitted
// (whole records) and marked truncated with the reason; a call that begins
// while the disk is full is logged as failed; once space returns the next call
// is recorded whole. The log (on another disk) misses no call.
TEST(CardrecordService, FullDiskTruncatesWithTheReasonAndRecordingResumesWhenSpaceReturns) {
  using K = ScenarioCall;
  ServiceRun run;
  SmallDisk disk(run.root, "128k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  // A filler leaves about 24 KiB: 14 s of records.
  {
    std::ofstream filler(run.root + "/filler", std::ios::binary);
    filler << std::string(100 * 1024, 'x');
  }
  const std::vector<ScenarioCall> calls = {
      {0, 0, K::kOutgoing, 1000, 0, 30000, "", ""},   // fills the disk
      {0, 1, K::kOutgoing, 24000, 0, 3000, "", ""},   // while it is full
      {0, 2, K::kOutgoing, 36000, 0, 3000, "", ""},   // after space returns
  };
  run.scenario = run.dir.Write("calls.toml", crtest::ScenarioText(kSpeed, {{"older", 8}}, calls));
  const std::string db = run.dir.path() + "/calls.sqlite";
  ServiceProcess p;
  ASSERT_TRUE(run.Start(p, {"--host", "e2e-host", "--db", "sqlite:" + db, "--format", "record"}));
  // The call made while the disk is full ends: then the space comes back.
  ASSERT_TRUE(ServiceProcess::WaitUntil([&] { return SqliteCalls(db).size() >= 1; }, 20)) << p.log();
  EXPECT_NE(p.log().find("disk full"), std::string::npos) << p.log();
  std::filesystem::remove(run.root + "/filler");
  EXPECT_TRUE(p.WaitForLog("recording resumes", 5)) << p.log();
  EXPECT_TRUE(ServiceProcess::WaitUntil([&] { return SqliteCalls(db).size() >= 3; }, 20)) << p.log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(5), 0) << p.log();

  const auto rows = SqliteCalls(db);
  ASSERT_EQ(rows.size(), 3u) << p.log();
  // Line 0: what fitted, in whole records, and why it stopped.
  EXPECT_EQ(V(rows[0], "state"), "truncated");
  EXPECT_NE(V(rows[0], "reason").find("disk full"), std::string::npos) << V(rows[0], "reason");
  const int64_t bytes = std::atoll(V(rows[0], "bytes").c_str());
  EXPECT_GT(bytes, 10 * 1024);
  EXPECT_EQ(bytes % 34, 0);
  EXPECT_EQ(std::filesystem::file_size(run.root + "/" + V(rows[0], "file")), static_cast<uintmax_t>(bytes));
  // Line 1: no room at all.
  EXPECT_EQ(V(rows[1], "state"), "failed");
  EXPECT_NE(V(rows[1], "reason").find("disk full"), std::string::npos) << V(rows[1], "reason");
  EXPECT_EQ(V(rows[1], "file"), "NULL");
  // Line 2: recorded whole again.
  EXPECT_EQ(V(rows[2], "state"), "complete") << V(rows[2], "reason");
  EXPECT_NEAR(std::atof(V(rows[2], "bytes").c_str()) / 34 * 20, 3000, 120 * kSpeed + 100);
}

// The PostgreSQL server goes away for 10 s while calls end: their rows wait
// in the local queue and arrive once it is back, each exactly once.
TEST(CardrecordService, PostgresAwayForTenSecondsLosesAndDoublesNoRow) {
  using K = ScenarioCall;
  pgtest::Server pg;
  ASSERT_TRUE(pg.Create()) << pg.why();
  ServiceRun run;
  std::vector<ScenarioCall> calls;
  // Twelve calls, one ending every 2 s of line time (0.5 s real) from 3 s on.
  for (uint32_t i = 0; i < 12; ++i) calls.push_back({0, i % 8, K::kOutgoing, 1000 + 2000 * int(i), 0, 2000 + 0 * int(i), "", ""});
  run.scenario = run.dir.Write("calls.toml", crtest::ScenarioText(1.0, {{"older", 8}}, calls));
  ServiceProcess p;
  ASSERT_TRUE(run.Start(p, {"--host", "e2e-host", "--db", pg.Url()}));
  ASSERT_TRUE(ServiceProcess::WaitUntil([&] { return PgCalls(pg.Url()).size() >= 1; }, 10)) << p.log();
  ASSERT_TRUE(pg.Stop());
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const size_t ended_meanwhile = e2e::CountOf(p.events(), "\"event\":\"call_ended\"");
  EXPECT_GE(ended_meanwhile, 5u);
  ASSERT_TRUE(pg.Start()) << pg.why();
  EXPECT_TRUE(ServiceProcess::WaitUntil([&] { return PgCalls(pg.Url()).size() >= calls.size(); }, 20)) << p.log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(5), 0) << p.log();
  const auto rows = PgCalls(pg.Url());
  ASSERT_EQ(rows.size(), calls.size()) << p.log();
  std::set<std::string> ends;
  for (const Row& r : rows) ends.insert(V(r, "line") + "@" + V(r, "answered"));
  EXPECT_EQ(ends.size(), calls.size());
  EXPECT_NE(p.log().find("rows wait in the local queue"), std::string::npos) << p.log();
  EXPECT_NE(p.log().find("reachable again"), std::string::npos) << p.log();
}

}  // namespace

namespace {

// SIGHUP reads the settings file again: a line added to `lines` is recorded
// from then on, retention removes the day folders past it (their rows stay,
// the removal is noted) and the event stream moves to its new file.
TEST(CardrecordService, SighupReloadsLinesRetentionAndTheEventStream) {
  using K = ScenarioCall;
  ServiceRun run;
  const std::string config = run.dir.Write("cardrecord.toml", "lines = [0]\nevents = \"" + run.dir.path() +
                                                                  "/first.jsonl\"\n");
  // An old day of recordings, as an earlier run left it.
  std::filesystem::create_directories(run.root + "/2020-01-01");
  run.dir.Write("rec/2020-01-01/0-093000-123.wav", "old");
  run.dir.Write("rec/2020-01-01/.1-093100-7.part", "unfinished");
  // Not the service's: left there, and the folder with it.
  run.dir.Write("rec/2020-01-01/notes.txt", "someone's");
  const std::vector<ScenarioCall> calls = {
      {0, 1, K::kOutgoing, 500, 0, 1500, "", ""},     // line 1 not recorded yet
      {0, 0, K::kOutgoing, 500, 0, 1500, "", ""},
      {0, 1, K::kOutgoing, 12000, 0, 1500, "", ""},   // after the reload
  };
  run.scenario = run.dir.Write("calls.toml", crtest::ScenarioText(kSpeed, {{"older", 8}}, calls));
  ServiceProcess p;
  ASSERT_TRUE(p.Start({"--foreground", "--config", config, "--root", run.root, "--min-free-mb", "0"}, run.Env(),
                      run.dir.path(), run.dir.path() + "/stdout.txt", run.dir.path() + "/service.log"));
  const std::string db = run.root + "/calls.sqlite";
  ASSERT_TRUE(ServiceProcess::WaitUntil([&] { return SqliteCalls(db).size() >= 1; }, 10)) << p.log();
  run.dir.Write("cardrecord.toml", "lines = \"all\"\nretention_days = 30\nevents = \"" + run.dir.path() +
                                       "/second.jsonl\"\n");
  p.Signal(SIGHUP);
  EXPECT_TRUE(p.WaitForLog("settings reloaded", 5)) << p.log();
  EXPECT_TRUE(ServiceProcess::WaitUntil([&] { return SqliteCalls(db).size() >= 2; }, 10)) << p.log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(5), 0) << p.log();

  const auto rows = SqliteCalls(db);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(V(rows[0], "line"), "0");
  EXPECT_EQ(V(rows[1], "line"), "1");
  EXPECT_FALSE(std::filesystem::exists(run.root + "/2020-01-01/0-093000-123.wav"));
  EXPECT_FALSE(std::filesystem::exists(run.root + "/2020-01-01/.1-093100-7.part"));
  EXPECT_EQ(crtest::ReadText(run.root + "/2020-01-01/notes.txt"), "someone's");
  EXPECT_NE(p.log().find("retention: removed 2 recordings of 2020-01-01"), std::string::npos) << p.log();
  EXPECT_EQ(e2e::CountOf(p.log(), "keeps 1 entries that this service did not write"), 1u) << p.log();
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT host, file FROM purged", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))), "2020-01-01/0-093000-123.wav");
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);  // the unfinished file had no call row to mark
  sqlite3_finalize(st);
  sqlite3_close(h);

  // Each stream holds the events of its time: valid JSON lines, the calls' ends.
  const std::string first = crtest::ReadText(run.dir.path() + "/first.jsonl");
  const std::string second = crtest::ReadText(run.dir.path() + "/second.jsonl");
  EXPECT_EQ(e2e::CountOf(first, "\"event\":\"call_ended\""), 1u) << first;
  EXPECT_EQ(e2e::CountOf(second, "\"event\":\"call_ended\""), 1u) << second;
  EXPECT_NE(first.find("\"event\":\"off_hook\",\"line\":0,\"card\":0"), std::string::npos) << first;
  EXPECT_EQ(first.find("\"line\":1"), std::string::npos) << first;
  for (const std::string& stream : {first, second}) {
    std::istringstream lines(stream);
    std::string line;
    while (std::getline(lines, line))
      EXPECT_TRUE(std::regex_match(line, std::regex(R"(\{"time":"[0-9T:.\-]+Z","event":"[a-z_]+".*\})"))) << line;
  }
  // Standard output stays free of the driver's console text.
  EXPECT_EQ(crtest::ReadText(run.dir.path() + "/stdout.txt"), "");
}

TEST(CardrecordService, BadCommandLineOrSettingsOrNoCardStopBeforeAnythingStarts) {
  ServiceRun run;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  const std::string bad_toml = run.dir.Write("bad.toml", "format = \"mp3\"\n");
  run.scenario = "";  // no card at all
  const Case cases[] = {
      {{"--bogus"}, 2, "unknown argument '--bogus'"},
      {{"--start-at", "never"}, 2, "ring or offhook"},
      {{"--config", bad_toml}, 1, "bad.toml: setting format: 'mp3' is not wav or record"},
      {{"--foreground", "--root", run.root}, 1, "no card found"},
      {{"--foreground", "--root", "/proc/nope"}, 1, "cannot make the recording root /proc/nope"},
      // In the background the command waits for the service's start and says why it failed.
      {{"--root", run.root}, 1, "cardrecord: no card found"},
      {{"--root", "/proc/nope"}, 1, "cardrecord: cannot make the recording root /proc/nope"},
      {{"--root", run.root, "--events", run.dir.path() + "/none/ev.jsonl"}, 1,
       "cardrecord: cannot open event stream " + run.dir.path() + "/none/ev.jsonl"},
  };
  for (const Case& k : cases) {
    ServiceProcess p;
    const std::string err = run.dir.path() + "/err.txt";
    std::filesystem::remove(err);
    ASSERT_TRUE(p.Start(k.args, run.Env(), run.dir.path(), run.dir.path() + "/out.txt", err));
    EXPECT_EQ(p.WaitExit(10), k.status) << k.args[0];
    EXPECT_NE(p.log().find(k.text), std::string::npos) << k.args[0] << ": " << p.log();
  }
  // A scenario the simulator refuses: the log gives its reason before "no card found".
  run.scenario = run.dir.Write("refused.toml", "[[card]]\nbus = \"pci\"\nfamily = \"newer\"\nlines = 99\n");
  {
    ServiceProcess p;
    ASSERT_TRUE(p.Start({"--foreground", "--root", run.root}, run.Env(), run.dir.path(), run.dir.path() + "/out.txt",
                        run.dir.path() + "/err2.txt"));
    EXPECT_EQ(p.WaitExit(10), 1);
    const std::string log = p.log();
    EXPECT_NE(log.find("refused.toml:4:"), std::string::npos) << log;
    EXPECT_LT(log.find("refused.toml:4:"), log.find("no card found")) << log;
  }
  ServiceProcess help;
  ASSERT_TRUE(help.Start({"--help"}, run.Env(), run.dir.path(), run.dir.path() + "/help.txt", run.dir.path() + "/e.txt"));
  EXPECT_EQ(help.WaitExit(5), 0);
  EXPECT_EQ(help.events().rfind("usage: cardrecord ", 0), 0u) << help.events();
}

// Without --foreground the command returns 0 only once the cards run, and
// the service goes on in the background until SIGTERM.
TEST(CardrecordService, InTheBackgroundTheCommandReturnsOnceTheServiceRuns) {
  ServiceRun run;
  run.scenario = run.dir.Write("idle.toml", crtest::ScenarioText(kSpeed, {{"older", 8}}, {}));
  // The service, orphaned when the command exits, becomes this process's child.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ServiceProcess p;
  ASSERT_TRUE(p.Start({"--root", run.root}, run.Env(), run.dir.path(), run.dir.path() + "/out.txt",
                      run.dir.path() + "/service.log"));
  const pid_t command = p.pid();
  EXPECT_EQ(p.WaitExit(10), 0) << p.log();
  EXPECT_NE(p.log().find("8 lines; recording into " + std::filesystem::canonical(run.root).string()),
            std::string::npos)
      << p.log();
  pid_t service = -1;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(e.path() / "status");
    std::string line;
    bool ours = false;
    while (std::getline(status, line)) {
      if (line == "Name:\tcardrecord") ours = true;
      if (ours && line.rfind("PPid:\t", 0) == 0 && std::atoi(line.c_str() + 6) == getpid())
        service = std::atoi(e.path().filename().c_str());
    }
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_GT(service, 0) << p.log();
  EXPECT_NE(service, command);
  kill(service, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(service, &status, 0), service);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << p.log();
}

}  // namespace

namespace {

// The service on many lines for a long time: every call of a generated
// schedule becomes exactly one complete row and one file of the right length,
// and the service's memory stays flat. CI runs a short version; the
// environment sets the size (scripts/cardrecord_soak.sh runs an hour on
// 16 cards x 16 lines): CARDRECORD_SOAK_SECONDS (default 20),
// CARDRECORD_SOAK_CARDS (default 2, 16 lines each; 1 when sanitized), CARDRECORD_SOAK_SPEED (default 2;
// 1 when sanitized).
double EnvNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atof(v) : fallback;
}

int64_t RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return -1;
}

TEST(CardrecordSoak, ManyLinesLongRunCallsRowsAndFilesExactMemoryFlat) {
  using K = ScenarioCall;
  const double seconds = EnvNumber("CARDRECORD_SOAK_SECONDS", 20);
  // Half the pace of the other end-to-end runs: twice real time on two
  // cards; sanitized builds run one card at real time (32 lines starve them
  // on two cores: the service sees the hook changes late).
  const bool sanitized = crtest::kSpeed < 4.0;
  const uint32_t cards = static_cast<uint32_t>(EnvNumber("CARDRECORD_SOAK_CARDS", sanitized ? 1 : 2));
  const double speed = EnvNumber("CARDRECORD_SOAK_SPEED", crtest::kSpeed / 2);
  const int line_ms = static_cast<int>(seconds * speed * 1000);
  // Per line: calls one after another with idle gaps, every kind in turn.
  std::vector<ScenarioCall> calls;
  uint32_t seed = 12345;
  auto next = [&](int lo, int hi) {
    seed = seed * 1103515245u + 12345u;
    return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  const char* const kCids[] = {"fsk:13812345678:ZHANG SAN", "sdmf:02587654321", "private", ""};
  for (uint32_t k = 0; k < cards; ++k)
    for (uint32_t l = 0; l < 16; ++l) {
      int t = next(500, 4000);
      for (int n = 0;; ++n) {
        ScenarioCall c;
        c.card = k;
        c.line = l;
        c.kind = (n + l) % 3 == 2 ? K::kOutgoing : K::kIncoming;
        c.at_ms = t;
        c.rings = next(1, 2);
        c.talk_ms = next(2000, 9000);
        if (c.kind == K::kOutgoing) c.digits = std::to_string(next(100, 99999));
        else c.cid = kCids[(n + k) % 4];
        // The last call ends 3 s of line time before the run stops.
        if (c.end_ms() + 3000 > line_ms) break;
        calls.push_back(c);
        t = c.end_ms() + next(2000, 6000);
      }
    }
  ASSERT_FALSE(calls.empty());
  ServiceRun run;
  run.scenario = run.dir.Write("soak.toml",
                               crtest::ScenarioText(speed, std::vector<crtest::CardSpec>(cards, {"newer", 16}), calls));
  ServiceProcess p;
  // With CARDRECORD_SOAK_WEB_CLIENTS=N (scripts/cardrecord_web_load.sh) the
  // web page runs too, under wrk with N connections for the whole soak.
  const int web_clients = static_cast<int>(EnvNumber("CARDRECORD_SOAK_WEB_CLIENTS", 0));
  // The gap between two rings of a call must not pass for a missed call's
  // end: at real time it is longer than the 2.5 s the other tests use.
  std::vector<std::string> extra = {"--host", "e2e-host", "--missed-call-ms",
                                    std::to_string(static_cast<int>(crtest::kRingOffMs / speed) + 2000)};
  if (web_clients > 0) {
    const std::string hash = cardrecord::HashPassword("load", cardrecord::kMinPasswordIterations);
    extra.insert(extra.end(), {"--config", run.dir.Write("web.toml", "web = true\nweb_port = 0\nweb_password_hash = \"" +
                                                                         hash + "\"\n")});
  }
  ASSERT_TRUE(run.Start(p, extra));
  const std::string db = run.root + "/calls.sqlite";
  pid_t load = -1;
  if (web_clients > 0) {
    ASSERT_TRUE(p.WaitForLog("web page on http://127.0.0.1:", 15)) << p.log();
    std::smatch m;
    const std::string log = p.log();
    ASSERT_TRUE(std::regex_search(log, m, std::regex("web page on (http://127\\.0\\.0\\.1:([0-9]+)/)")));
    const std::string url = m[1];
    httplib::Client c("127.0.0.1", std::stoi(m[2]));
    auto r = c.Post("/login", httplib::Params{{"password", "load"}});
    ASSERT_TRUE(r && r->status == 303);
    const std::string cookie = r->get_header_value("Set-Cookie").substr(0, r->get_header_value("Set-Cookie").find(';'));
    load = fork();
    if (load == 0) {
      // wrk stands in for browsers on other hosts: on this one it takes only
      // the time the service leaves over.
      setpriority(PRIO_PROCESS, 0, 19);
      const std::string script = std::string(CARDCORE_SOURCE_DIR) + "/scripts/cardrecord_web_load.lua";
      const std::string conns = "-c" + std::to_string(web_clients), secs = "-d" + std::to_string(int(seconds)) + "s";
      const std::string header = "Cookie: " + cookie;
      execlp("wrk", "wrk", "-t4", conns.c_str(), secs.c_str(), "--latency", "-s", script.c_str(), "-H",
             header.c_str(), url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(load, 0);
  }
  // Memory: sampled through the run; the second half must not keep growing.
  std::vector<int64_t> rss;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rss.push_back(RssKiB(p.pid()));
  }
  if (load > 0) {
    int status = 0;
    waitpid(load, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wrk did not run (scripts/setup.sh installs it)";
  }
  EXPECT_TRUE(ServiceProcess::WaitUntil([&] { return SqliteCalls(db).size() >= calls.size(); }, 10)) << p.log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(5), 0) << p.log();
  // Under the web load: no frame was lost on the way to a file, no card
  // stalled or was restarted.
  if (web_clients > 0) {
    EXPECT_EQ(p.log().find("frames lost"), std::string::npos) << p.log();
    EXPECT_EQ(p.log().find("stalled"), std::string::npos) << p.log();
    EXPECT_EQ(p.log().find("restarted"), std::string::npos) << p.log();
  }
  const auto rows = SqliteCalls(db);
  // A failure shows the service's warnings (a recording that began late, a card that stalled).
  std::string warnings;
  std::istringstream log(p.log());
  for (std::string line; std::getline(log, line);)
    if (line.find(" warning: ") != std::string::npos || line.find(" error: ") != std::string::npos)
      warnings += line + "\n";
  ExpectRowsMatch(calls, rows, run.root, std::vector<uint32_t>(cards, 16), speed, warnings);
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(run.root))
    if (e.path().extension() == ".wav") ++files;
  EXPECT_EQ(files, calls.size());
  ASSERT_GE(rss.size(), 8u);
  const size_t half = rss.size() / 2;
  const int64_t mid = *std::max_element(rss.begin() + half / 2, rss.begin() + half);
  const int64_t end = *std::max_element(rss.begin() + half, rss.end());
  std::printf("\ncardrecord soak: %u cards x 16 lines, %.0f s at speed %.1f: %zu calls, %zu rows, %zu files; "
              "RSS %lld KiB at mid-run, %lld KiB at the end\n",
              cards, seconds, speed, calls.size(), rows.size(), files, static_cast<long long>(mid),
              static_cast<long long>(end));
  EXPECT_LE(end, mid + mid / 10 + 2048) << "the service's memory keeps growing";
}

}  // namespace
