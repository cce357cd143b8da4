// The web page's view of the call log, the same on SQLite and PostgreSQL:
// one table of filters (with SQL text in the values) gives the same calls,
// newest first, from both; bad values are refused before any query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cardrecord/pg_server.h"
#include "tests/e2e/tool_process.h"
#include "tools/cardrecord/call_store.h"
#include "tools/cardrecord/pg_db.h"
#include "tools/cardrecord/sqlite_db.h"

namespace cardrecord {
namespace {

CallRow Row(uint32_t line, const char* direction, const char* start, int64_t duration_ms, const char* number) {
  CallRow r;
  r.host = "h";
  r.line = line;
  r.direction = direction;
  if (std::string(direction) == "in") {
    r.first_ring = start;
    r.cid_number = number;
  } else {
    r.digits = number;
  }
  r.answered = start;
  r.ended = std::string(start).substr(0, 20) + "9Z";  // unique per row
  r.duration_ms = duration_ms;
  r.state = "complete";
  return r;
}

const std::vector<CallRow> kRows = {
    Row(1, "in", "2026-03-01T08:00:00.000Z", 5000, "13812345678"),
    Row(2, "out", "2026-03-01T09:00:00.000Z", 65000, "5551234"),
    Row(3, "in", "2026-03-02T23:59:59.999Z", 20000, "O'Brien%_"),  // text that means something in SQL
    Row(1, "out", "2026-03-03T00:00:00.000Z", 1000, "*31#"),
    Row(4, "in", "2026-02-28T12:00:00.000Z", 0, "02587654321"),
};

struct Case {
  std::multimap<std::string, std::string> params;
  std::vector<uint32_t> lines;  // of the calls listed, newest first
  int64_t total;
};

void ExpectCases(CallStore& store, const char* which) {
  const Case cases[] = {
      {{}, {1, 3, 2, 1, 4}, 5},
      {{{"line", "1"}}, {1, 1}, 2},
      {{{"number", "1381"}}, {1}, 1},
      {{{"number", "555"}}, {2}, 1},
      {{{"number", "O'Brien%_"}}, {3}, 1},
      {{{"number", "%"}}, {3}, 1},  // the character itself, not "anything"
      {{{"number", "' OR '1'='1"}}, {}, 0},
      {{{"number", "x'); DROP TABLE calls; --"}}, {}, 0},
      {{{"direction", "out"}}, {1, 2}, 2},
      {{{"min_duration", "20"}}, {3, 2}, 2},
      {{{"from", "2026-03-02"}, {"to", "2026-03-02"}}, {3}, 1},
      {{{"from", "2026-03-01"}}, {1, 3, 2, 1}, 4},
      {{{"to", "2026-02-28"}}, {4}, 1},
      {{{"per_page", "2"}, {"page", "2"}}, {2, 1}, 5},
      {{{"per_page", "2"}, {"page", "9"}}, {}, 5},
  };
  for (const Case& c : cases) {
    CallFilter f;
    std::string why;
    ASSERT_TRUE(ParseCallFilter(c.params, &f, &why)) << why;
    std::vector<StoredCall> calls;
    int64_t total = -1;
    ASSERT_TRUE(store.List(f, &calls, &total, &why)) << which << ": " << why;
    std::vector<uint32_t> lines;
    for (const StoredCall& s : calls) lines.push_back(s.row.line);
    std::string what = which;
    for (const auto& [k, v] : c.params) what += " " + k + "=" + v;
    EXPECT_EQ(lines, c.lines) << what;
    EXPECT_EQ(total, c.total) << what;
  }
  StoredCall one;
  bool found = false;
  std::string why;
  ASSERT_TRUE(store.Get(3, &one, &found, &why)) << why;
  ASSERT_TRUE(found);
  EXPECT_EQ(one.row.cid_number, "O'Brien%_");
  ASSERT_TRUE(store.Get(99, &one, &found, &why)) << why;
  EXPECT_FALSE(found);
}

TEST(CardrecordCallStore, SameCallsFromSqliteAndPostgresForEveryFilter) {
  e2e::TempDir dir;
  const std::string path = dir.path() + "/calls.sqlite";
  {
    SqliteDb lite;
    std::string why;
    ASSERT_TRUE(lite.Open(path, &why)) << why;
    for (const CallRow& r : kRows) ASSERT_TRUE(lite.InsertCall(r, &why)) << why;
  }
  CallStore lite_store("sqlite:" + path);
  ExpectCases(lite_store, "SQLite");

  pgtest::Server pg;
  ASSERT_TRUE(pg.Create()) << pg.why();
  {
    PgDb db(pg.Url());
    std::string why;
    for (const CallRow& r : kRows) ASSERT_TRUE(db.InsertCall(r, &why)) << why;
  }
  CallStore pg_store(pg.Url());
  ExpectCases(pg_store, "PostgreSQL");
}

TEST(CardrecordCallStore, FilterValuesThatDoNotFitAreRefusedWithTheReason) {
  const std::string long_number(65, '1');
  const std::pair<const char*, const char*> bad[] = {
      {"line", "1 OR 1=1"}, {"line", "256"},          {"line", "-1"},         {"direction", "both"},
      {"from", "2026-13-01"}, {"to", "2026-02-29"},   {"from", "yesterday"},  {"min_duration", "1.5"},
      {"page", "0"},        {"per_page", "1000"},     {"number", long_number.c_str()},
  };
  for (const auto& [k, v] : bad) {
    CallFilter f;
    std::string why;
    EXPECT_FALSE(ParseCallFilter({{k, v}}, &f, &why)) << k << "=" << v;
    EXPECT_NE(why.find(k), std::string::npos) << why;
  }
  CallFilter f;
  std::string why;
  EXPECT_TRUE(ParseCallFilter({{"to", "2028-02-29"}, {"submit", "x"}}, &f, &why)) << why;
}

}  // namespace
}  // namespace cardrecord
