// The web page of the recording service, over HTTP against the real service
// on the simulator: access (no cookie, wrong password, forged session,
// logout, failed logins limited per address, no password at all), the call
// list's filters and paging with SQL metacharacters in every filter, caller-ID
// text shown escaped, recordings served with ranges (also past the end), the
// picture, no file served from outside the recording root, the live lines.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/cardrecord/web_service.h"
#include "tools/records/picture.h"

namespace {

using crtest::ScenarioCall;
using crtest::WebService;

using crtest::kSpeed;

constexpr char kScriptName[] = "<script>x</script>";  // a caller's name as a page must not run it
constexpr char kOutside[] = "SECRET-OUTSIDE-THE-ROOT";

// Rows put into the log beside the calls the service recorded: older calls
// for the date and duration filters, and rows whose file points out of the root.
struct ExtraRow {
  int line;
  const char* direction;
  const char* start;
  int64_t duration_ms;
  const char* number;  // caller's number (in) or digits (out)
  const char* file;    // nullptr: no recording
};
const ExtraRow kExtraRows[] = {
    {7, "in", "2026-01-05T10:00:00.000Z", 120000, "0001", nullptr},
    {6, "out", "2026-01-06T10:00:00.000Z", 30000, "999", nullptr},
    {20, "in", "2025-06-01T00:00:04.000Z", 1000, "20", "../outside.wav"},
    {21, "in", "2025-06-01T00:00:03.000Z", 1000, "21", "/etc/passwd"},
    {22, "in", "2025-06-01T00:00:02.000Z", 1000, "22", "2025-06-01/link.wav"},
    {23, "in", "2025-06-01T00:00:01.000Z", 1000, "23", "dirlink/outside.wav"},
};

bool InsertRow(const std::string& db_path, const ExtraRow& r) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "INSERT INTO calls (host, card, line, direction, answered, ended, duration_ms, rings, cid_number, digits, "
      "file, bytes, state) VALUES ('web-host', 0, ?, ?, ?, ?, ?, 0, ?, ?, ?, 10, 'complete')";
  bool ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK;
  if (ok) {
    const bool in = std::string(r.direction) == "in";
    sqlite3_bind_int(st, 1, r.line);
    sqlite3_bind_text(st, 2, r.direction, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, r.start, -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, r.start, -1, SQLITE_STATIC);  // unique per row, which is all the log asks
    sqlite3_bind_int64(st, 5, r.duration_ms);
    if (in) sqlite3_bind_text(st, 6, r.number, -1, SQLITE_STATIC);
    else sqlite3_bind_text(st, 7, r.number, -1, SQLITE_STATIC);
    if (r.file) sqlite3_bind_text(st, 8, r.file, -1, SQLITE_STATIC);
    ok = sqlite3_step(st) == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

std::string FileText(const std::string& path) { return crtest::ReadText(path); }

// The lines of the calls in an /api/calls answer, in its order.
std::vector<int> Lines(const std::string& json) {
  std::vector<int> lines;
  static const std::regex line("\"line\":([0-9]+)");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), line); it != std::sregex_iterator(); ++it)
    lines.push_back(std::stoi((*it)[1]));
  return lines;
}

std::string JsonField(const std::string& json, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + key + "\":(\"[^\"]*\"|[0-9]+|null)"))) return "";
  std::string v = m[1];
  return v.size() >= 2 && v[0] == '"' ? v.substr(1, v.size() - 2) : v;
}

// One service for the whole suite: three calls recorded on the simulator
// (one with a caller's name of script text), the rows above added to its
// log, and a long call on line 3 that is still going on.
class CardrecordWeb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    using K = ScenarioCall;
    web_ = new WebService;
    const std::vector<ScenarioCall> calls = {
        {0, 0, K::kIncoming, 500, 1, 2500, std::string("fsk:13812345678:") + kScriptName, ""},
        {0, 1, K::kOutgoing, 1000, 0, 2000, "", "5551234"},
        {0, 2, K::kIncoming, 800, 1, 4000, "sdmf:02587654321", ""},
        {0, 3, K::kOutgoing, 9000, 0, 120000, "", ""},
    };
    // Recordings from the first ring: their pictures show the line on-hook first.
    ready_ = web_->Start(crtest::ScenarioText(kSpeed, {{"newer", 8}}, calls), "start_at = \"ring\"\n");
    if (!ready_) return;
    const std::string db = web_->root + "/calls.sqlite";
    auto c = web_->Client();
    const std::string cookie = web_->Login();
    ready_ = crtest::ServiceProcess::WaitUntil(
        [&] {
          auto r = c.Get("/api/calls", {{"Cookie", cookie}});
          return r && r->status == 200 && JsonField(r->body, "total") == "3";
        },
        30);
    for (const ExtraRow& r : kExtraRows) ready_ = ready_ && InsertRow(db, r);
    // What the traversal rows point at: a file beside the root, and links
    // inside the root to it and to its folder.
    const std::string outside_dir = web_->dir.path() + "/outside";
    std::filesystem::create_directories(outside_dir);
    web_->dir.Write("outside.wav", kOutside);
    web_->dir.Write("outside/outside.wav", kOutside);
    std::filesystem::create_directories(web_->root + "/2025-06-01");
    std::filesystem::create_symlink(web_->dir.path() + "/outside.wav", web_->root + "/2025-06-01/link.wav");
    std::filesystem::create_symlink(outside_dir, web_->root + "/dirlink");
  }
  static void TearDownTestSuite() {
    delete web_;
    web_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << web_->process.log();
    if (cookie_.empty()) cookie_ = web_->Login();
    ASSERT_FALSE(cookie_.empty()) << web_->process.log();
  }
  httplib::Result Get(const std::string& path, httplib::Headers extra = {}) {
    auto c = web_->Client();
    extra.emplace("Cookie", cookie_);
    return c.Get(path.c_str(), extra);
  }
  // The id of the recorded call on a line.
  int64_t IdOfLine(int line) {
    auto r = Get("/api/calls?line=" + std::to_string(line));
    if (!r) return -1;
    const std::string id = JsonField(r->body, "id");
    return id.empty() ? -1 : std::stoll(id);
  }

  static WebService* web_;
  static bool ready_;
  static std::string cookie_;
};
WebService* CardrecordWeb::web_ = nullptr;
bool CardrecordWeb::ready_ = false;
std::string CardrecordWeb::cookie_;

TEST_F(CardrecordWeb, EveryPageAndTheApiNeedASessionFromTheRightPassword) {
  const std::vector<std::string> pages = {"/", "/live", "/calls/1", "/calls/1/audio.wav", "/calls/1/picture.png",
                                          "/calls/1/download", "/?number=1"};
  const std::vector<std::string> api = {"/api/calls", "/api/calls/1", "/api/lines"};
  const std::string forged = std::string("cardrecord_session=") + std::string(64, 'a');
  for (const std::string& cookie : {std::string(), forged}) {
    auto c = web_->Client();
    httplib::Headers h;
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    for (const auto& p : pages) {
      auto r = c.Get(p.c_str(), h);
      ASSERT_TRUE(r) << p;
      EXPECT_EQ(r->status, 303) << p << " " << cookie;
      EXPECT_EQ(r->get_header_value("Location"), "/login") << p;
      EXPECT_TRUE(r->body.empty()) << p;
    }
    for (const auto& p : api) {
      auto r = c.Get(p.c_str(), h);
      ASSERT_TRUE(r) << p;
      EXPECT_EQ(r->status, 401) << p << " " << cookie;
      EXPECT_EQ(r->body.find("13812345678"), std::string::npos) << p;
    }
  }
  // A wrong password gets no cookie; the right one a cookie scripts cannot read.
  auto c = web_->Client();
  auto wrong = c.Post("/login", httplib::Params{{"password", "corr3ct horse "}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
  auto right = c.Post("/login", httplib::Params{{"password", crtest::kWebPassword}});
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 303);
  const std::string set = right->get_header_value("Set-Cookie");
  EXPECT_NE(set.find("; HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("; SameSite=Strict"), std::string::npos) << set;
  const std::string session = set.substr(0, set.find(';'));
  EXPECT_EQ(c.Get("/api/lines", {{"Cookie", session}})->status, 200);
  // A form posted from another site is refused even with the cookie.
  auto cross = c.Post("/logout", {{"Cookie", session}, {"Origin", "http://elsewhere.example"}}, "", "text/plain");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  // Logging out ends that session (and only that one).
  EXPECT_EQ(c.Post("/logout", {{"Cookie", session}}, "", "text/plain")->status, 303);
  EXPECT_EQ(c.Get("/api/lines", {{"Cookie", session}})->status, 401);
  EXPECT_EQ(Get("/api/lines")->status, 200);
  // Neither the password nor its hash reaches the log.
  const std::string log = web_->process.log();
  EXPECT_EQ(log.find(crtest::kWebPassword), std::string::npos);
  EXPECT_EQ(log.find(web_->hash.substr(20)), std::string::npos);
}

TEST_F(CardrecordWeb, FailedLoginsFromOneAddressAreLimitedOthersGoOn) {
  auto attempt = [&](const char* password) {
    const std::string body = std::string("password=") + password;
    const std::string answer = crtest::RawRequest(
        web_->port,
        "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body,
        "127.0.0.2");
    return answer.substr(0, answer.find("\r\n"));
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("guess"), "HTTP/1.1 401 Unauthorized") << i;
  // From then on even the right password is not tried from that address...
  EXPECT_EQ(attempt("corr3ct+horse"), "HTTP/1.1 429 Too Many Requests");
  // ...while another address logs in as before.
  EXPECT_FALSE(web_->Login().empty());
}

TEST_F(CardrecordWeb, CallListFiltersPagesNewestFirstAndTakesSqlTextAsPlainValues) {
  struct Case {
    std::string query;
    std::vector<int> lines;  // of the calls listed, in order
  };
  const std::vector<int> all = {1, 2, 0, 6, 7, 20, 21, 22, 23};
  const Case cases[] = {
      {"", all},
      {"line=7", {7}},
      {"number=1381", {0}},
      {"number=555", {1}},  // digits dialled out
      {"number=999", {6}},
      {"direction=out", {1, 6}},
      {"direction=in&line=2", {2}},
      {"min_duration=25", {6, 7}},
      {"min_duration=60", {7}},
      {"from=2026-01-06&to=2026-01-06", {6}},
      {"from=2026-01-05&to=2026-01-06", {6, 7}},
      {"to=2026-01-05", {7, 20, 21, 22, 23}},
      {"per_page=2&page=2", {0, 6}},
      {"per_page=4&page=3", {23}},
      {"number=&line=", all},  // empty form fields
      // SQL text in a value is a value like any other: it matches nothing.
      {"number=%27%20OR%20%271%27%3D%271", {}},
      {"number=%25", {}},
      {"number=_", {}},
      {"number=1%27%3B%20DROP%20TABLE%20calls%3B%20--", {}},
      {"number=%22%29%20OR%201%3D1%20--", {}},
  };
  for (const Case& c : cases) {
    auto r = Get("/api/calls?" + c.query);
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(r->status, 200) << c.query << ": " << r->body;
    EXPECT_EQ(Lines(r->body), c.lines) << c.query;
  }
  EXPECT_EQ(JsonField(Get("/api/calls?per_page=2&page=2")->body, "total"), "9");
  // Values that must be numbers, days or a direction are refused with the reason.
  const std::vector<std::string> refused = {
      "line=0%20OR%201%3D1",       "line=256",           "direction=in%27%20OR%20%271%27%3D%271",
      "from=2026-01-01%27%20OR%201", "to=2026-02-30",     "min_duration=1%3BDELETE%20FROM%20calls",
      "page=0",                    "page=-1",            "per_page=201",
  };
  for (const std::string& q : refused) {
    auto r = Get("/api/calls?" + q);
    ASSERT_TRUE(r) << q;
    EXPECT_EQ(r->status, 400) << q;
    EXPECT_NE(JsonField(r->body, "error"), "") << q;
    auto page = Get("/?" + q);
    EXPECT_EQ(page->status, 400) << q;
    EXPECT_EQ(page->body.find("<script>"), std::string::npos) << q;
  }
  // Nothing was dropped or changed.
  EXPECT_EQ(JsonField(Get("/api/calls")->body, "total"), "9");
  // The page lists what the API lists, and its filter form keeps the values, escaped.
  auto page = Get("/?number=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos);
  EXPECT_EQ(page->body.find("<script>alert"), std::string::npos);
  EXPECT_NE(Get("/?direction=out")->body.find("5551234"), std::string::npos);
}

TEST_F(CardrecordWeb, CallerTextIsShownEscapedOnEveryPage) {
  const int64_t id = IdOfLine(0);
  ASSERT_GT(id, 0);
  const std::string escaped = "&lt;script&gt;x&lt;/script&gt;";
  for (const std::string& path : {std::string("/"), "/calls/" + std::to_string(id), std::string("/?line=0")}) {
    auto r = Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_NE(r->body.find(escaped), std::string::npos) << path;
    EXPECT_EQ(r->body.find(kScriptName), std::string::npos) << path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  }
  // The API gives the name as it came, as JSON text.
  auto api = Get("/api/calls/" + std::to_string(id));
  EXPECT_EQ(JsonField(api->body, "cid_name"), kScriptName);
  EXPECT_EQ(api->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(JsonField(api->body, "cid_format"), "mdmf");
  EXPECT_EQ(Get("/api/calls/999999")->status, 404);
  EXPECT_EQ(Get("/calls/999999")->status, 404);
}

TEST_F(CardrecordWeb, RecordingIsServedWholeAndInRangesAndPastTheEndIsRefused) {
  const int64_t id = IdOfLine(2);
  ASSERT_GT(id, 0);
  const std::string base = "/calls/" + std::to_string(id);
  const std::string file = JsonField(Get("/api/calls/" + std::to_string(id))->body, "file");
  const std::string bytes = FileText(web_->root + "/" + file);
  ASSERT_GT(bytes.size(), 1000u) << file;
  const std::string size = std::to_string(bytes.size());

  auto whole = Get(base + "/audio.wav");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
  EXPECT_TRUE(whole->body == bytes);
  struct Range {
    std::string asked;
    int status;
    std::string content_range;
    size_t from, length;
  };
  const size_t n = bytes.size();
  const Range ranges[] = {
      {"bytes=0-99", 206, "bytes 0-99/" + size, 0, 100},
      {"bytes=100-", 206, "bytes 100-" + std::to_string(n - 1) + "/" + size, 100, n - 100},
      {"bytes=-44", 206, "bytes " + std::to_string(n - 44) + "-" + std::to_string(n - 1) + "/" + size, n - 44, 44},
      {"bytes=" + std::to_string(n - 10) + "-" + std::to_string(n + 5000), 206,
       "bytes " + std::to_string(n - 10) + "-" + std::to_string(n - 1) + "/" + size, n - 10, 10},
      {"bytes=" + size + "-", 416, "bytes */" + size, 0, 0},
      {"bytes=99999999-", 416, "bytes */" + size, 0, 0},
      {"bytes=200-100", 416, "", 0, 0},  // not a range at all: refused before the file is looked at
  };
  for (const Range& r : ranges) {
    auto a = Get(base + "/audio.wav", {{"Range", r.asked}});
    ASSERT_TRUE(a) << r.asked;
    EXPECT_EQ(a->status, r.status) << r.asked;
    EXPECT_EQ(a->get_header_value("Content-Range"), r.content_range) << r.asked;
    if (r.status == 206) EXPECT_TRUE(a->body == bytes.substr(r.from, r.length)) << r.asked;
    else EXPECT_TRUE(a->body.empty()) << r.asked;
  }
  auto dl = Get(base + "/download");
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->status, 200);
  EXPECT_NE(dl->get_header_value("Content-Disposition").find("attachment; filename=\""), std::string::npos);
  EXPECT_TRUE(dl->body == bytes);
  // The picture: the recording's layout, on-hook while it rang, off-hook
  // after the answer (the call rang for about 2.5 s of its 6.5 s).
  auto png = Get(base + "/picture.png");
  ASSERT_TRUE(png);
  ASSERT_EQ(png->status, 200) << web_->process.log();
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  const std::string png_path = web_->dir.Write("picture.png", png->body);
  cairo_surface_t* pic = cairo_image_surface_create_from_png(png_path.c_str());
  ASSERT_EQ(cairo_surface_status(pic), CAIRO_STATUS_SUCCESS);
  const double seconds = (static_cast<double>(n) - 44) / 16000;
  const records::PictureLayout l = records::LayoutFor(seconds);
  EXPECT_EQ(cairo_image_surface_get_width(pic), l.width);
  auto hook_at = [&](double share) {
    const unsigned char* row =
        cairo_image_surface_get_data(pic) + (l.hook_top + l.hook_height / 2) * cairo_image_surface_get_stride(pic);
    const uint32_t p = reinterpret_cast<const uint32_t*>(row)[l.X(seconds * share)];
    return records::Rgb{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
  };
  auto same = [](records::Rgb a, records::Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
  EXPECT_TRUE(same(hook_at(0.2), records::kOnHookColour));
  EXPECT_TRUE(same(hook_at(0.6), records::kOffHookColour));
  EXPECT_TRUE(same(hook_at(0.95), records::kOffHookColour));
  cairo_surface_destroy(pic);
}

TEST_F(CardrecordWeb, NothingOutsideTheRecordingRootIsServed) {
  for (int line : {20, 21, 22, 23}) {
    const int64_t id = IdOfLine(line);
    ASSERT_GT(id, 0) << line;
    for (const char* what : {"/audio.wav", "/download", "/picture.png"}) {
      auto r = Get("/calls/" + std::to_string(id) + what);
      ASSERT_TRUE(r) << line << what;
      EXPECT_EQ(r->status, 404) << line << what;
      EXPECT_EQ(r->body.find(kOutside), std::string::npos) << line << what;
      EXPECT_EQ(r->body.find("root:"), std::string::npos) << line << what;
    }
  }
  // Paths of every spelling reach no file at all.
  const std::vector<std::string> paths = {
      "/../../etc/passwd",          "/calls/../../etc/passwd",  "/%2e%2e/%2e%2e/etc/passwd",
      "/calls/1/..%2f..%2fetc%2fpasswd", "/calls/1%2f..%2f..%2fetc%2fpasswd/audio.wav",
      "/app.js/../../etc/passwd",   "/%2e%2e%2f%2e%2e%2fetc%2fpasswd", "/calls/1/audio.wav%00.png",
      "/static/../../../../etc/passwd",
  };
  for (const std::string& p : paths) {
    const std::string answer = crtest::RawRequest(
        web_->port, "GET " + p + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " + cookie_ + "\r\n\r\n");
    const std::string status = answer.substr(0, answer.find("\r\n"));
    EXPECT_TRUE(status == "HTTP/1.1 404 Not Found" || status == "HTTP/1.1 400 Bad Request") << p << ": " << status;
    EXPECT_EQ(answer.find("root:"), std::string::npos) << p;
    EXPECT_EQ(answer.find(kOutside), std::string::npos) << p;
  }
}

TEST_F(CardrecordWeb, LivePageShowsTheLinesAndTheOneOffHook) {
  std::string json;
  EXPECT_TRUE(crtest::ServiceProcess::WaitUntil(
      [&] {
        auto r = Get("/api/lines");
        json = r ? r->body : "";
        return json.find("{\"line\":3,\"card\":0,\"state\":\"off-hook\"") != std::string::npos;
      },
      20))
      << json;
  EXPECT_EQ(Lines(json), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_NE(json.find("{\"line\":0,\"card\":0,\"state\":\"idle\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"voice_level\":"), std::string::npos) << json;
  auto page = Get("/live");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<tr data-line=\"3\"><td>3</td><td>0</td><td class=\"state off-hook\">"),
            std::string::npos);
  EXPECT_NE(page->body.find("<script src=\"/app.js\" defer></script>"), std::string::npos);
  auto js = web_->Client().Get("/app.js");
  ASSERT_TRUE(js);
  EXPECT_NE(js->body.find("fetch('/api/lines'"), std::string::npos);
}

// Last of the suite, as it stops the service: SIGTERM while a client holds
// a large download half read still ends the service within 2 s, status 0.
TEST_F(CardrecordWeb, StopEndsADownloadInProgressWithinTwoSeconds) {
  const std::string big = web_->root + "/2025-06-01/big.wav";
  {
    std::ofstream(big, std::ios::binary).put('R');
  }
  std::filesystem::resize_file(big, 256u << 20);  // sparse: no disk used
  const ExtraRow row{30, "in", "2025-05-01T00:00:00.000Z", 1000, "30", "2025-06-01/big.wav"};
  ASSERT_TRUE(InsertRow(web_->root + "/calls.sqlite", row));
  const int64_t id = IdOfLine(30);
  ASSERT_GT(id, 0);
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(web_->port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string get = "GET /calls/" + std::to_string(id) + "/download HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                          cookie_ + "\r\n\r\n";
  ASSERT_EQ(send(s, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  char buf[1024];
  ASSERT_GT(recv(s, buf, sizeof buf, 0), 0);  // the answer has begun; nothing more is read
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  web_->process.Signal(SIGTERM);
  EXPECT_EQ(web_->process.WaitExit(5), 0) << web_->process.log();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
  close(s);
  ready_ = false;  // the service is gone
}

// Recordings kept as record files: the player gets them as WAV (converted
// once, ranges served), the picture is drawn from the records, the download
// is the file as kept.
TEST(CardrecordWebRecordFormat, RecordFilesAreConvertedForThePlayerAndDownloadedAsKept) {
  using K = ScenarioCall;
  WebService web;
  ASSERT_TRUE(web.Start(crtest::ScenarioText(kSpeed, {{"newer", 4}}, {{0, 1, K::kOutgoing, 300, 0, 2000, "", "42"}}),
                        "format = \"record\"\n"))
      << web.process.log();
  const std::string cookie = web.Login();
  auto c = web.Client();
  std::string call;
  ASSERT_TRUE(crtest::ServiceProcess::WaitUntil(
      [&] {
        auto r = c.Get("/api/calls/1", {{"Cookie", cookie}});
        call = r ? r->body : "";
        return r && r->status == 200;
      },
      15))
      << web.process.log();
  const std::string file = JsonField(call, "file");
  ASSERT_TRUE(file.size() > 4 && file.substr(file.size() - 4) == ".rec") << call;
  const std::string rec = FileText(web.root + "/" + file);
  ASSERT_EQ(rec.size() % 34, 0u);
  const size_t wav_bytes = 44 + rec.size() / 34 * 320;
  for (int pass = 0; pass < 2; ++pass) {  // converted, then from the cache
    auto wav = c.Get("/calls/1/audio.wav", {{"Cookie", cookie}});
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->status, 200);
    EXPECT_EQ(wav->get_header_value("Content-Type"), "audio/wav");
    EXPECT_EQ(wav->body.size(), wav_bytes);
    EXPECT_EQ(wav->body.substr(0, 4), "RIFF");
  }
  auto part = c.Get("/calls/1/audio.wav", {{"Cookie", cookie}, {"Range", "bytes=-100"}});
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body.size(), 100u);
  auto dl = c.Get("/calls/1/download", {{"Cookie", cookie}});
  EXPECT_EQ(dl->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(dl->body == rec);
  auto png = c.Get("/calls/1/picture.png", {{"Cookie", cookie}});
  EXPECT_EQ(png->status, 200) << web.process.log();
  EXPECT_EQ(png->body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  web.process.Signal(SIGTERM);
  EXPECT_EQ(web.process.WaitExit(5), 0) << web.process.log();
}

// SIGHUP with a new password: the page starts afresh on the same port, the
// sessions of the old password end, only the new password logs in.
TEST(CardrecordWebReload, NewPasswordOnSighupEndsTheOldSessions) {
  using K = ScenarioCall;
  WebService web;
  ASSERT_TRUE(web.Start(crtest::ScenarioText(kSpeed, {{"newer", 4}}, {{0, 1, K::kOutgoing, 300, 0, 1000, "", ""}})))
      << web.process.log();
  const std::string old_session = web.Login();
  ASSERT_FALSE(old_session.empty());
  const std::string fresh = cardrecord::HashPassword("new secret", cardrecord::kMinPasswordIterations);
  web.dir.Write("cardrecord.toml", "web = true\nweb_port = 0\nweb_password_hash = \"" + fresh + "\"\n");
  web.process.Signal(SIGHUP);
  ASSERT_TRUE(web.process.WaitForLog("settings reloaded", 10)) << web.process.log();
  ASSERT_TRUE(crtest::ServiceProcess::WaitUntil([&] { return !web.Login("new secret").empty(); }, 10))
      << web.process.log();
  EXPECT_EQ(web.Client().Get("/api/lines", {{"Cookie", old_session}})->status, 401);
  EXPECT_TRUE(web.Login().empty());
  EXPECT_EQ(e2e::CountOf(web.process.log(), "web page on http://127.0.0.1:" + std::to_string(web.port) + "/"), 2u)
      << web.process.log();
  web.process.Signal(SIGTERM);
  EXPECT_EQ(web.process.WaitExit(5), 0) << web.process.log();
}

// With the web page switched on but no password set, the page does not
// start and the log says why; the calls are recorded all the same.
TEST(CardrecordWebSettings, NoPasswordNoPageButTheServiceRecords) {
  using K = ScenarioCall;
  e2e::TempDir dir;
  const std::string root = dir.path() + "/rec";
  crtest::ServiceProcess p;
  const auto env = e2e::SimEnv(
      dir.Write("s.toml", crtest::ScenarioText(kSpeed, {{"newer", 4}}, {{0, 1, K::kOutgoing, 300, 0, 1000, "", ""}})),
      dir.path());
  ASSERT_TRUE(p.Start({"--foreground", "--root", root, "--web", "on", "--web-port", "0", "--min-free-mb", "0"}, env,
                      dir.path(), dir.path() + "/out", dir.path() + "/err"));
  EXPECT_TRUE(p.WaitForLog("the web page is not started: no password is set", 15)) << p.log();
  EXPECT_TRUE(p.WaitForLog("outgoing call complete", 15)) << p.log();
  EXPECT_EQ(p.log().find("web page on http"), std::string::npos) << p.log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.WaitExit(5), 0) << p.log();
}

}  // namespace
