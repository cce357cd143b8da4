#include "tools/cardrecord/web_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "tools/cardrecord/call_store.h"
#include "tools/cardrecord/clock.h"
#include "tools/cardrecord/log.h"
#include "tools/cardrecord/password.h"
#include "tools/cardrecord/web_pages.h"
#include "tools/records/convert.h"

extern char** environ;

namespace cardrecord {

namespace {

constexpr char kCookie[] = "cardrecord_session";
constexpr int64_t kSessionIdleMs = 12 * 3600 * 1000;
constexpr size_t kMaxSessions = 256;
constexpr int kMaxFailedLogins = 5;           // per address and minute
constexpr int64_t kLoginWindowMs = 60 * 1000;
constexpr int kWorkerNice = 10;               // below the service's own threads
constexpr int kHelperTimeoutMs = 30000;       // drawing one picture
constexpr size_t kCacheFiles = 64;            // converted recordings and pictures kept at most

// The workers of the server: a fixed number of threads, each at a lower
// priority (Linux keeps a nice value per thread), taking connections in turn.
class WorkerPool : public httplib::TaskQueue {
 public:
  explicit WorkerPool(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~WorkerPool() override { shutdown(); }
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      jobs_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }
  void shutdown() override {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  void Work() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait(g, [&] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by lock_
  bool stop_ = false;                       // guarded by lock_
  std::vector<std::thread> threads_;
};

// A closed file descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// Opens `rel` below the directory `root_fd` one component at a time, with
// O_NOFOLLOW at every step: no absolute path, no "..", no symbolic link
// anywhere on the way, and only a regular file at the end. -1 (errno) otherwise.
int OpenBeneath(int root_fd, const std::string& rel) {
  if (rel.empty() || rel[0] == '/' || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos) {
    errno = EACCES;
    return -1;
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= rel.size()) {
    const size_t slash = rel.find('/', at);
    const std::string part = rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part.empty() || part == "." || part == "..") {
      errno = EACCES;
      return -1;
    }
    parts.push_back(part);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  int dir = root_fd;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir != root_fd) close(dir);
    if (next < 0) return -1;
    dir = next;
  }
  const int fd = openat(dir, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  const int saved = errno;
  if (dir != root_fd) close(dir);
  errno = saved;
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The value of one cookie of the request, "" when absent.
std::string CookieValue(const httplib::Request& req, const char* name) {
  const std::string all = req.get_header_value("Cookie");
  const std::string key = std::string(name) + "=";
  size_t at = 0;
  while (at < all.size()) {
    while (at < all.size() && (all[at] == ' ' || all[at] == ';')) ++at;
    const size_t end = all.find(';', at);
    const std::string part = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (part.rfind(key, 0) == 0) return part.substr(key.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

constexpr size_t kMaxRanges = 8;

// Whether every range the request asks for lies in a file of `size` bytes
// (the library would answer a range past the end with a length that wraps).
bool RangesFit(const httplib::Request& req, size_t size) {
  if (req.ranges.size() > kMaxRanges) return false;
  for (const auto& [first, last] : req.ranges) {
    if (first < 0) {
      if (last <= 0) return false;  // "-N": the last N bytes
    } else if (static_cast<size_t>(first) >= size || (last >= 0 && last < first)) {
      return false;
    }
  }
  return true;
}

// Serves an open file (size known); ranges are cut by the server library
// once they are known to fit, else the answer is 416.
void ServeFile(const httplib::Request& req, int fd, const std::string& type, httplib::Response& res,
               const std::atomic<bool>* stopping) {
  struct stat st {};
  fstat(fd, &st);
  auto shared = std::make_shared<Fd>(fd);
  if (!RangesFit(req, static_cast<size_t>(st.st_size))) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(st.st_size));
    res.set_content("", "text/plain");
    return;
  }
  // A range that runs past the end ends at the last byte (the library of
  // this Debian release would compute its length wrong). The request is the
  // library's own object of this exchange, handed over as const.
  for (auto& range : const_cast<httplib::Request&>(req).ranges)
    if (range.first >= 0 && range.second >= st.st_size) range.second = st.st_size - 1;
  res.set_content_provider(
      static_cast<size_t>(st.st_size), type,
      [shared, stopping](size_t offset, size_t length, httplib::DataSink& sink) {
        char buf[64 * 1024];
        while (length > 0) {
          // A download in progress ends when the service stops.
          if (stopping->load(std::memory_order_relaxed)) return false;
          const ssize_t n = pread(shared->fd, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
          if (n <= 0) return false;
          if (!sink.write(buf, static_cast<size_t>(n))) return false;
          offset += static_cast<size_t>(n);
          length -= static_cast<size_t>(n);
        }
        return true;
      },
      [shared](bool) {});
}

}  // namespace

struct WebServer::Impl {
  httplib::Server server;
  WebOptions options;
  LinesFn lines;
  std::unique_ptr<CallStore> store;
  int root_fd = -1;
  std::string cache;  // private folder for converted recordings and pictures

  std::mutex lock_;
  std::map<std::string, int64_t> sessions;                            // token -> last use (mono ms)
  std::map<std::string, std::pair<int64_t, int>> failures;           // address -> window start, count
  std::mutex media_lock_;  // one conversion or picture at a time
  std::atomic<bool> stopping{false};

  ~Impl() {
    if (root_fd >= 0) close(root_fd);
    if (!cache.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(cache, ec);
    }
  }

  bool SignedIn(const httplib::Request& req) {
    const std::string token = CookieValue(req, kCookie);
    if (token.size() != 64) return false;
    std::lock_guard<std::mutex> g(lock_);
    auto it = sessions.find(token);
    const int64_t now = MonoNowMs();
    if (it == sessions.end()) return false;
    if (now - it->second > kSessionIdleMs) {
      sessions.erase(it);
      return false;
    }
    it->second = now;
    return true;
  }

  std::string NewSession() {
    const std::string token = RandomHex(32);
    if (token.empty()) return "";
    std::lock_guard<std::mutex> g(lock_);
    if (sessions.size() >= kMaxSessions) {
      auto oldest = sessions.begin();
      for (auto it = sessions.begin(); it != sessions.end(); ++it)
        if (it->second < oldest->second) oldest = it;
      sessions.erase(oldest);
    }
    sessions[token] = MonoNowMs();
    return token;
  }

  // True while the address may try another password.
  bool MayTry(const std::string& address) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = failures.find(address);
    if (it == failures.end()) return true;
    if (MonoNowMs() - it->second.first > kLoginWindowMs) {
      failures.erase(it);
      return true;
    }
    return it->second.second < kMaxFailedLogins;
  }
  void Failed(const std::string& address) {
    std::lock_guard<std::mutex> g(lock_);
    if (failures.size() > 4096) failures.clear();
    auto& f = failures[address];
    if (f.second == 0 || MonoNowMs() - f.first > kLoginWindowMs) f = {MonoNowMs(), 0};
    ++f.second;
  }

  void Login(const httplib::Request& req, httplib::Response& res) {
    if (!MayTry(req.remote_addr)) {
      res.status = 429;
      res.set_header("Retry-After", "60");
      res.set_content(web::LoginPage("Too many wrong passwords; try again in a minute."), "text/html; charset=utf-8");
      return;
    }
    const std::string password = req.get_param_value("password");
    if (!CheckPassword(password, options.password_hash)) {
      Failed(req.remote_addr);
      CR_WARN("web page: wrong password from %s", req.remote_addr.c_str());
      res.status = 401;
      res.set_content(web::LoginPage("Wrong password."), "text/html; charset=utf-8");
      return;
    }
    const std::string token = NewSession();
    if (token.empty()) {
      res.status = 503;
      res.set_content(web::LoginPage("No random numbers for a session; try again."), "text/html; charset=utf-8");
      return;
    }
    res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_redirect("/", 303);
  }

  void Logout(const httplib::Request& req, httplib::Response& res) {
    const std::string token = CookieValue(req, kCookie);
    {
      std::lock_guard<std::mutex> g(lock_);
      sessions.erase(token);
    }
    res.set_header("Set-Cookie", std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    res.set_redirect("/login", 303);
  }

  static void Html(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "text/html; charset=utf-8");
  }
  static void Json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  }

  void List(const httplib::Request& req, httplib::Response& res, bool api) {
    CallFilter f;
    std::string why;
    std::vector<StoredCall> calls;
    int64_t total = 0;
    if (!ParseCallFilter(req.params, &f, &why)) {
      if (api) return Json(res, 400, web::ErrorJson(why));
      return Html(res, 400, web::CallListPage(f, {}, 0, why));
    }
    if (!store->List(f, &calls, &total, &why)) {
      CR_WARN("web page: %s", why.c_str());
      if (api) return Json(res, 503, web::ErrorJson(why));
      return Html(res, 503, web::CallListPage(f, {}, 0, why));
    }
    if (api) return Json(res, 200, web::CallListJson(f, calls, total));
    Html(res, 200, web::CallListPage(f, calls, total, ""));
  }

  // The call of the path's id; false (answer made) when there is none.
  bool FindCall(const httplib::Request& req, httplib::Response& res, bool api, StoredCall* call) {
    const std::string text = req.matches[1];
    std::string why;
    bool found = false;
    const int64_t id = text.size() <= 18 ? std::strtoll(text.c_str(), nullptr, 10) : -1;
    if (id > 0 && !store->Get(id, call, &found, &why)) {
      CR_WARN("web page: %s", why.c_str());
      api ? Json(res, 503, web::ErrorJson(why)) : Html(res, 503, web::ErrorPage(503, why));
      return false;
    }
    if (!found) {
      api ? Json(res, 404, web::ErrorJson("no such call")) : Html(res, 404, web::ErrorPage(404, "No such call."));
      return false;
    }
    return true;
  }

  // The call's recording, opened safely; -1 with the answer made.
  int OpenRecording(const StoredCall& c, httplib::Response& res) {
    if (!c.row.file) {
      Html(res, 404, web::ErrorPage(404, "This call has no recording."));
      return -1;
    }
    const int fd = OpenBeneath(root_fd, *c.row.file);
    if (fd < 0) {
      const bool gone = errno == ENOENT;
      CR_WARN("web page: recording of call %lld (%s) not served: %s", static_cast<long long>(c.id),
              c.row.file->c_str(), gone ? "no such file" : "not a plain file below the recording root");
      Html(res, 404, web::ErrorPage(404, gone ? "The recording is no longer there." : "The recording cannot be served."));
      return -1;
    }
    return fd;
  }

  // Makes room for one more file in the cache: the oldest go (a file being
  // served stays readable through its open descriptor). Under media_lock_.
  void TrimCache() {
    std::error_code ec;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
    for (const auto& e : std::filesystem::directory_iterator(cache, ec))
      files.emplace_back(e.last_write_time(ec), e.path());
    if (files.size() < kCacheFiles) return;
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i + kCacheFiles * 3 / 4 < files.size(); ++i) std::filesystem::remove(files[i].second, ec);
  }

  // A file of the cache for this call and this state of its recording.
  std::string CachePath(const StoredCall& c, int fd, const char* ext) {
    struct stat st {};
    fstat(fd, &st);
    return cache + "/" + std::to_string(c.id) + "-" + std::to_string(st.st_size) + "-" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ext;
  }

  void Audio(const httplib::Request& req, const StoredCall& c, httplib::Response& res) {
    Fd fd(OpenRecording(c, res));
    if (fd.fd < 0) return;
    if (EndsWith(*c.row.file, ".wav")) return ServeFile(req, fd.release(), "audio/wav", res, &stopping);
    // A record file: converted once into the cache.
    const std::string wav = CachePath(c, fd.fd, ".wav");
    std::string why;
    {
      std::lock_guard<std::mutex> g(media_lock_);
      if (access(wav.c_str(), F_OK) != 0) {
        TrimCache();
        const std::string temp = wav + ".part";
        if (!records::ConvertRecordFileToWav("/proc/self/fd/" + std::to_string(fd.fd), temp, &why) ||
            rename(temp.c_str(), wav.c_str()) != 0) {
          unlink(temp.c_str());
          CR_WARN("web page: recording of call %lld cannot be converted: %s", static_cast<long long>(c.id),
                  why.c_str());
          return Html(res, 500, web::ErrorPage(500, "The recording cannot be converted."));
        }
      }
    }
    const int out = open(wav.c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0) return Html(res, 500, web::ErrorPage(500, "The recording cannot be converted."));
    ServeFile(req, out, "audio/wav", res, &stopping);
  }

  void Download(const httplib::Request& req, const StoredCall& c, httplib::Response& res) {
    Fd fd(OpenRecording(c, res));
    if (fd.fd < 0) return;
    std::string name = *c.row.file;
    name = name.substr(name.rfind('/') + 1);
    for (char& ch : name)
      if (!isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-' && ch != '_') ch = '_';
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    const char* type = EndsWith(*c.row.file, ".wav") ? "audio/wav" : "application/octet-stream";
    ServeFile(req, fd.release(), type, res, &stopping);
  }

  // The share of a WAV recording before the call's answer: none when
  // recordings begin at the answer; from the log's times when they begin at
  // the first ring (so it holds whatever pace the line ran at).
  int64_t OnHookPermille(const CallRow& r) const {
    int64_t ring = 0, answer = 0, end = 0;
    if (!options.start_at_ring || !r.first_ring || !ParseIsoTime(*r.first_ring, &ring)) return 0;
    if (!r.answered || !ParseIsoTime(*r.answered, &answer)) return 1000;
    if (!r.ended || !ParseIsoTime(*r.ended, &end) || end <= ring) return 0;
    return std::clamp<int64_t>((answer - ring) * 1000 / (end - ring), 0, 1000);
  }

  // Draws with this program's picture helper (a process of its own: the
  // analysis runs the driver's detectors, which belong to the cards here).
  void Picture(const httplib::Request& req, const StoredCall& c, httplib::Response& res) {
    Fd fd(OpenRecording(c, res));
    if (fd.fd < 0) return;
    const std::string png = CachePath(c, fd.fd, ".png");
    std::lock_guard<std::mutex> g(media_lock_);
    if (access(png.c_str(), F_OK) != 0) {
      TrimCache();
      const std::string temp = png + ".part.png";
      std::vector<std::string> args = {options.helper, "--draw-picture", "/proc/self/fd/3", temp, "--name",
                                       *c.row.file,     "--on-hook-permille", std::to_string(OnHookPermille(c.row))};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_adddup2(&fa, fd.fd, 3);
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      pid_t pid = -1;
      const int rc = posix_spawn(&pid, options.helper.c_str(), &fa, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&fa);
      int status = -1;
      if (rc == 0) {
        const int64_t end = MonoNowMs() + kHelperTimeoutMs;
        while (waitpid(pid, &status, WNOHANG) == 0) {
          if (MonoNowMs() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
          }
          usleep(5000);
        }
      }
      if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || rename(temp.c_str(), png.c_str()) != 0) {
        unlink(temp.c_str());
        CR_WARN("web page: picture of call %lld not drawn (%s)", static_cast<long long>(c.id),
                rc != 0 ? std::strerror(rc) : "the helper failed");
        return Html(res, 500, web::ErrorPage(500, "The picture cannot be drawn."));
      }
    }
    const int out = open(png.c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0) return Html(res, 500, web::ErrorPage(500, "The picture cannot be drawn."));
    ServeFile(req, out, "image/png", res, &stopping);
  }

  void Routes() {
    using httplib::Request;
    using httplib::Response;
    auto& s = server;
    s.set_pre_routing_handler([this](const Request& req, Response& res) {
      res.set_header("Content-Security-Policy",
                     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'; "
                     "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("X-Frame-Options", "DENY");
      res.set_header("Referrer-Policy", "no-referrer");
      res.set_header("Cache-Control", "no-store");
      // A form posted from another site's page is refused (the cookie is
      // SameSite=Strict too).
      const std::string origin = req.get_header_value("Origin");
      if (req.method == "POST" && !origin.empty() && origin != "null" &&
          origin != "http://" + req.get_header_value("Host")) {
        Html(res, 403, web::ErrorPage(403, "Request from another site refused."));
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.path == "/login" || req.path == "/app.js" || req.path == "/style.css") {
        return httplib::Server::HandlerResponse::Unhandled;
      }
      if (SignedIn(req)) return httplib::Server::HandlerResponse::Unhandled;
      if (req.path.rfind("/api/", 0) == 0) {
        Json(res, 401, web::ErrorJson("log in first (POST /login with the password)"));
      } else {
        res.set_redirect("/login", 303);
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    s.Get("/login", [](const Request&, Response& res) { Html(res, 200, web::LoginPage("")); });
    s.Post("/login", [this](const Request& req, Response& res) { Login(req, res); });
    s.Post("/logout", [this](const Request& req, Response& res) { Logout(req, res); });
    s.Get("/app.js", [](const Request&, Response& res) {
      res.set_content(web::kScript, "text/javascript; charset=utf-8");
    });
    s.Get("/style.css", [](const Request&, Response& res) { res.set_content(web::kStyle, "text/css; charset=utf-8"); });
    s.Get("/", [this](const Request& req, Response& res) { List(req, res, false); });
    s.Get("/api/calls", [this](const Request& req, Response& res) { List(req, res, true); });
    s.Get(R"(/api/calls/(\d+))", [this](const Request& req, Response& res) {
      StoredCall c;
      if (FindCall(req, res, true, &c)) Json(res, 200, web::CallJson(c));
    });
    s.Get(R"(/calls/(\d+))", [this](const Request& req, Response& res) {
      StoredCall c;
      if (FindCall(req, res, false, &c)) Html(res, 200, web::CallPage(c));
    });
    s.Get(R"(/calls/(\d+)/audio\.wav)", [this](const Request& req, Response& res) {
      StoredCall c;
      if (FindCall(req, res, false, &c)) Audio(req, c, res);
    });
    s.Get(R"(/calls/(\d+)/download)", [this](const Request& req, Response& res) {
      StoredCall c;
      if (FindCall(req, res, false, &c)) Download(req, c, res);
    });
    s.Get(R"(/calls/(\d+)/picture\.png)", [this](const Request& req, Response& res) {
      StoredCall c;
      if (FindCall(req, res, false, &c)) Picture(req, c, res);
    });
    s.Get("/live", [this](const Request&, Response& res) { Html(res, 200, web::LinesPage(lines())); });
    s.Get("/api/lines", [this](const Request&, Response& res) { Json(res, 200, web::LinesJson(lines())); });
    s.set_error_handler([](const Request& req, Response& res) {
      // 416 for a Range header the library could not read: no body.
      if (!res.body.empty() || res.status == 416) return;
      const std::string what = res.status == 404 ? "No such page." : "The request cannot be answered.";
      if (req.path.rfind("/api/", 0) == 0) Json(res, res.status, web::ErrorJson(what));
      else Html(res, res.status, web::ErrorPage(res.status, what));
    });
    s.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
      Html(res, 500, web::ErrorPage(500, "The request cannot be answered."));
    });
  }
};

WebServer::WebServer(LinesFn lines) : lines_(std::move(lines)) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Start(const WebOptions& options, std::string* error) {
  Stop();
  if (options.password_hash.empty()) {
    *error = "the web page is not started: no password is set (put the line that cardrecord --hash-password "
             "prints, web_password_hash = \"...\", into the settings file)";
    return false;
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (impl->options.helper.empty()) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) impl->options.helper.assign(self, static_cast<size_t>(n));
  }
  impl->lines = lines_;
  impl->store = std::make_unique<CallStore>(options.db_url);
  impl->root_fd = open(options.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (impl->root_fd < 0) {
    *error = "the web page is not started: cannot open the recording root " + options.root + ": " + std::strerror(errno);
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/cardrecord-web-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    *error = "the web page is not started: cannot make a cache folder " + templ + ": " + std::strerror(errno);
    return false;
  }
  impl->cache = templ;
  const int workers = options.workers > 0 ? options.workers : 1;
  impl->server.new_task_queue = [workers] { return new WorkerPool(workers); };
  // Short waits: a slow or idle client does not hold a worker for long.
  impl->server.set_keep_alive_timeout(1);
  impl->server.set_tcp_nodelay(true);
  impl->server.set_read_timeout(5);
  // A client that takes nothing for a second loses its download (and a
  // stop never waits longer than that for one).
  impl->server.set_write_timeout(1);
  impl->server.set_payload_max_length(64 * 1024);
  impl->Routes();
  int port = static_cast<int>(options.port);
  if (port == 0) {
    port = impl->server.bind_to_any_port(options.address);
    if (port <= 0) port = -1;
  } else if (!impl->server.bind_to_port(options.address, port)) {
    port = -1;
  }
  if (port < 0) {
    *error = "the web page is not started: cannot listen on " + options.address + " port " +
             std::to_string(options.port) + ": " + std::strerror(errno);
    return false;
  }
  port_ = port;
  options_ = impl->options;
  impl_ = std::move(impl);
  httplib::Server* s = &impl_->server;
  thread_ = std::thread([s] { s->listen_after_bind(); });
  // Stop() may come at once: it needs the server running to end it.
  for (int i = 0; i < 2000 && !s->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void WebServer::BeginStop() {
  if (thread_.joinable()) {
    impl_->stopping = true;
    impl_->server.stop();
  }
}

void WebServer::Stop() {
  if (thread_.joinable()) {
    BeginStop();
    thread_.join();
  }
  impl_.reset();
}

}  // namespace cardrecord
