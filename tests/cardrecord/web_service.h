// The recording service with its web page on the simulator, for the web
// tests: a settings file with a password hash, any free port (read from the
// service's log), and a logged-in HTTP client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <httplib.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/cardrecord/call_scenario.h"
#include "tests/cardrecord/service_process.h"
#include "tools/cardrecord/password.h"

namespace crtest {

inline constexpr char kWebPassword[] = "corr3ct horse";

struct WebService {
  e2e::TempDir dir;
  std::string root = dir.path() + "/rec";
  std::string hash = cardrecord::HashPassword(kWebPassword, cardrecord::kMinPasswordIterations);
  ServiceProcess process;
  int port = 0;

  // Starts the service on `scenario` with the web page on; false when it
  // does not say where the page is within the time.
  bool Start(const std::string& scenario, const std::string& extra_settings = "") {
    const std::string config =
        dir.Write("cardrecord.toml", "web = true\nweb_port = 0\nweb_password_hash = \"" + hash + "\"\n" + extra_settings);
    auto env = e2e::SimEnv(dir.Write("scenario.toml", scenario), dir.path());
    const std::vector<std::string> args = {"--foreground", "--config", config, "--root", root, "--host", "web-host",
                                           "--missed-call-ms", "2500", "--min-free-mb", "0"};
    if (!process.Start(args, env, dir.path(), dir.path() + "/events.jsonl", dir.path() + "/service.log")) return false;
    if (!process.WaitForLog("web page on http://127.0.0.1:", 15)) return false;
    std::smatch m;
    const std::string log = process.log();
    if (!std::regex_search(log, m, std::regex("web page on http://127\\.0\\.0\\.1:([0-9]+)/"))) return false;
    port = std::stoi(m[1]);
    return true;
  }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(20);
    return c;
  }

  // The session cookie ("name=value") after a login with `password`; "" when refused.
  std::string Login(const std::string& password = kWebPassword) const {
    auto c = Client();
    auto r = c.Post("/login", httplib::Params{{"password", password}});
    if (!r || r->status != 303) return "";
    const std::string set = r->get_header_value("Set-Cookie");
    return set.substr(0, set.find(';'));
  }
};

// Sends `request` as it is (no client library between, so paths reach the
// server byte for byte) from the local address `from`; the whole answer.
inline std::string RawRequest(int port, const std::string& request, const char* from = "127.0.0.1") {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return "";
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from, &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  std::string answer;
  if (bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
      connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0 &&
      send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  }
  close(s);
  return answer;
}

}  // namespace crtest
