// A small client of chromium-driver (the WebDriver protocol over HTTP): one
// headless Debian chromium, pages opened, elements found, typed into and
// clicked, scripts run, screenshots taken. Values come back as the JSON
// text of their "value" member; the tests read the few they need.
#pragma once

#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace crtest {

inline constexpr char kChromium[] = "/usr/bin/chromium";
inline constexpr char kChromeDriver[] = "/usr/bin/chromedriver";
inline constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

inline std::string JsonString(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

class WebDriver {
 public:
  ~WebDriver() { Quit(); }

  // Starts the driver on `port` and a browser with a profile in `profile`;
  // false with the reason in why().
  bool Start(int port, const std::string& profile) {
    port_ = port;
    pid_ = fork();
    if (pid_ == 0) {
      const std::string arg = "--port=" + std::to_string(port);
      execl(kChromeDriver, kChromeDriver, arg.c_str(), "--silent", static_cast<char*>(nullptr));
      _exit(127);
    }
    httplib::Client c("127.0.0.1", port_);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto r = c.Get("/status");
      up = r && r->status == 200;
    }
    if (!up) return why_ = "chromedriver did not answer on port " + std::to_string(port), false;
    const std::string caps =
        std::string("{\"capabilities\":{\"alwaysMatch\":{\"browserName\":\"chrome\",\"goog:chromeOptions\":{") +
        "\"binary\":\"" + kChromium + "\",\"args\":[\"--headless=new\",\"--no-sandbox\",\"--disable-gpu\"," +
        "\"--disable-dev-shm-usage\",\"--no-first-run\",\"--window-size=1300,1000\",\"--mute-audio\"," +
        "\"--user-data-dir=" + profile + "\"]}}}}";
    const std::string answer = Call("POST", "/session", caps);
    std::smatch m;
    if (!std::regex_search(answer, m, std::regex("\"sessionId\":\"([^\"]+)\""))) return why_ = answer, false;
    session_ = m[1];
    return true;
  }

  void Quit() {
    if (!session_.empty()) Call("DELETE", "/session/" + session_, "");
    session_.clear();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  const std::string& why() const { return why_; }

  bool Go(const std::string& url) { return Ok(S("POST", "/url", "{\"url\":" + JsonString(url) + "}")); }
  // The element's id, "" when there is none.
  std::string Find(const std::string& css) {
    const std::string a = S("POST", "/element", "{\"using\":\"css selector\",\"value\":" + JsonString(css) + "}");
    std::smatch m;
    if (!std::regex_search(a, m, std::regex(std::string("\"") + kElementKey + "\":\"([^\"]+)\""))) return "";
    return m[1];
  }
  bool Type(const std::string& element, const std::string& text) {
    return Ok(S("POST", "/element/" + element + "/value", "{\"text\":" + JsonString(text) + "}"));
  }
  bool Click(const std::string& element) { return Ok(S("POST", "/element/" + element + "/click", "{}")); }
  // The JSON of what the script returns (it may return a promise).
  std::string Run(const std::string& script) {
    return Value(S("POST", "/execute/sync", "{\"script\":" + JsonString(script) + ",\"args\":[]}"));
  }
  // The page as PNG bytes.
  std::string Screenshot() {
    std::string b64 = Value(S("GET", "/screenshot", ""));
    if (b64.size() < 2) return "";
    b64 = b64.substr(1, b64.size() - 2);
    std::string png(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return "";
    size_t pad = 0;
    while (pad < 2 && b64.size() > pad && b64[b64.size() - 1 - pad] == '=') ++pad;
    png.resize(static_cast<size_t>(n) - pad);
    return png;
  }

 private:
  static bool Ok(const std::string& answer) { return answer.find("\"value\":null") != std::string::npos; }
  static std::string Value(const std::string& answer) {
    const size_t at = answer.find("\"value\":");
    if (at == std::string::npos) return "";
    std::string v = answer.substr(at + 8);
    if (!v.empty() && v.back() == '}') v.pop_back();
    return v;
  }
  std::string S(const char* method, const std::string& path, const std::string& body) {
    return Call(method, "/session/" + session_ + path, body);
  }
  std::string Call(const char* method, const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60);
    httplib::Result r = std::string(method) == "GET"      ? c.Get(path.c_str())
                        : std::string(method) == "DELETE" ? c.Delete(path.c_str())
                                                          : c.Post(path.c_str(), body, "application/json");
    return r ? r->body : "";
  }

  int port_ = 0;
  pid_t pid_ = -1;
  std::string session_, why_;
};

}  // namespace crtest
