// The web page in a real browser (Debian's chromium, headless, driven
// through chromium-driver) against the service on the simulator: log in,
// the calls of the scenario, a filter by number, a call's page whose audio
// element loads the recording (as long as the call) and whose picture loads,
// the live page showing a line going off-hook. Screenshots of the three
// pages go to web-screenshots/ in the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cardrecord/pg_server.h"  // FreePort
#include "tests/cardrecord/web_service.h"
#include "tests/cardrecord/webdriver.h"

namespace {

using crtest::ScenarioCall;

using crtest::kSpeed;
constexpr int kLiveOffHookWallMs = 11000;  // line 3 goes off-hook this long after the start

void Save(const std::string& name, const std::string& png) {
  const std::string dir = std::string(CARDCORE_BIN_DIR) + "/../web-screenshots";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/" + name, std::ios::binary) << png;
}

// Polls a script until it returns `want` (its JSON text) or the time is up.
bool WaitScript(crtest::WebDriver& d, const std::string& script, const std::string& want, double seconds) {
  return crtest::ServiceProcess::WaitUntil([&] { return d.Run(script) == want; }, seconds);
}

TEST(CardrecordWebBrowser, LogInFilterOpenACallPlayItAndWatchALineGoOffHook) {
  if (access(crtest::kChromium, X_OK) != 0 || access(crtest::kChromeDriver, X_OK) != 0)
    GTEST_SKIP() << "chromium or chromium-driver is not installed (scripts/setup.sh installs them)";
  using K = ScenarioCall;
  const int talk_ms = 4000;
  const std::vector<ScenarioCall> calls = {
      {0, 0, K::kIncoming, 500, 1, 2500, "fsk:13812345678:<script>x</script>", ""},
      {0, 1, K::kOutgoing, 1000, 0, 2000, "", "5551234"},
      {0, 2, K::kIncoming, 800, 1, talk_ms, "fsk:02587654321:LI SI", ""},
      {0, 3, K::kOutgoing, static_cast<int>(kLiveOffHookWallMs * kSpeed), 0, 60000, "", ""},
  };
  crtest::WebService web;
  ASSERT_TRUE(web.Start(crtest::ScenarioText(kSpeed, {{"newer", 4}}, calls))) << web.process.log();
  crtest::WebDriver d;
  ASSERT_TRUE(d.Start(pgtest::FreePort(), web.dir.path() + "/profile")) << d.why();
  const std::string cookie = web.Login();
  auto client = web.Client();
  ASSERT_TRUE(crtest::ServiceProcess::WaitUntil(
      [&] {
        auto r = client.Get("/api/calls", {{"Cookie", cookie}});
        return r && r->body.find("\"total\":3,") != std::string::npos;
      },
      20))
      << web.process.log();
  const std::string base = "http://127.0.0.1:" + std::to_string(web.port);

  // Log in.
  ASSERT_TRUE(d.Go(base + "/"));
  EXPECT_EQ(d.Run("return location.pathname"), "\"/login\"");
  const std::string password = d.Find("#password");
  ASSERT_FALSE(password.empty());
  ASSERT_TRUE(d.Type(password, crtest::kWebPassword));
  ASSERT_TRUE(d.Click(d.Find("#login button")));
  ASSERT_TRUE(WaitScript(d, "return location.pathname", "\"/\"", 10));
  EXPECT_EQ(d.Run("return document.querySelectorAll('#calls tbody tr').length"), "3");
  EXPECT_EQ(d.Run("return document.getElementById('count').textContent"), "\"3 calls\"");
  Save("calls.png", d.Screenshot());

  // Filter by number, open the call.
  ASSERT_TRUE(d.Type(d.Find("#number"), "0258"));
  ASSERT_TRUE(d.Click(d.Find("#apply")));
  ASSERT_TRUE(WaitScript(d, "return document.querySelectorAll('#calls tbody tr').length", "1", 10));
  EXPECT_EQ(d.Run("return document.querySelector('#calls tbody td.number').textContent"), "\"02587654321\"");
  ASSERT_TRUE(d.Click(d.Find("#calls tbody a")));
  ASSERT_TRUE(WaitScript(d, "return !!document.getElementById('player')", "true", 10));

  // The audio element loads the recording: its duration is the file's, and the call's.
  const std::string duration = d.Run(
      "return (async () => { const a = document.getElementById('player');"
      " if (a.readyState < 1) await new Promise((ok, no) => { a.onloadedmetadata = ok;"
      " a.onerror = () => no(new Error('audio error')); setTimeout(() => no(new Error('timeout')), 10000); });"
      " return a.duration; })()");
  const std::string id = d.Run("return location.pathname.split('/')[2]");
  auto call = client.Get(("/api/calls/" + id.substr(1, id.size() - 2)).c_str(), {{"Cookie", cookie}});
  ASSERT_TRUE(call);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(call->body, m, std::regex("\"bytes\":([0-9]+)"))) << call->body;
  const double file_s = (std::stod(m[1]) - 44) / 16000.0;
  EXPECT_NEAR(std::atof(duration.c_str()), file_s, 0.021) << duration;
  EXPECT_NEAR(std::atof(duration.c_str()) * 1000, talk_ms, 120 * kSpeed + 100) << duration;
  EXPECT_TRUE(WaitScript(d, "const p = document.getElementById('picture'); return p.complete && p.naturalWidth",
                         "1200", 20));
  Save("call.png", d.Screenshot());

  // The caller's name of the first call is shown as text, not run.
  ASSERT_TRUE(d.Go(base + "/?number=1381"));
  ASSERT_TRUE(d.Click(d.Find("#calls tbody a")));
  ASSERT_TRUE(WaitScript(d, "const n = document.getElementById('cid-name'); return !!n && n.textContent === '<script>x</script>'",
                         "true", 10));
  EXPECT_EQ(d.Run("return document.scripts.length"), "1");

  // The live page: line 3 is idle, then goes off-hook, without a reload.
  ASSERT_TRUE(d.Go(base + "/live"));
  const std::string state = "return document.querySelector('#lines tr[data-line=\"3\"] td.state').textContent";
  EXPECT_EQ(d.Run(state), "\"idle\"") << "line 3 went off-hook before the live page was up";
  d.Run("window.loadedOnce = true");
  EXPECT_TRUE(WaitScript(d, state, "\"off-hook\"", 30));
  EXPECT_EQ(d.Run("return window.loadedOnce === true"), "true");  // the same page, updated by its script
  Save("live.png", d.Screenshot());
  d.Quit();
  web.process.Signal(SIGTERM);
  EXPECT_EQ(web.process.WaitExit(5), 0) << web.process.log();
}

}  // namespace
