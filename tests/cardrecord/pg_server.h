// A PostgreSQL server of the test's own: initdb into a fresh folder, started
// with pg_ctl on a free local port and a Unix socket in that folder, stopped
// (and the folder removed) at the end. When the tests run as root the server
// runs as the unprivileged user `nobody`, as PostgreSQL requires.
#pragma once

#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace pgtest {

// The folder of initdb and pg_ctl (the newest installed server).
inline std::string ServerBinDir() {
  glob_t g{};
  std::string dir;
  if (glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
    dir = std::string(g.gl_pathv[g.gl_pathc - 1]).substr(0, std::string(g.gl_pathv[g.gl_pathc - 1]).rfind('/'));
  globfree(&g);
  return dir;
}

inline int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

class Server {
 public:
  Server() = default;
  ~Server() {
    Stop();
    if (!dir_.empty()) testsupport::RemoveScratchDir(dir_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // initdb and the first start; false (with why()) when it cannot be done.
  bool Create() {
    bin_ = ServerBinDir();
    if (bin_.empty()) return Fail("no PostgreSQL server installed (Debian package postgresql)");
    dir_ = testsupport::MakeScratchDir("cardrecord_pg_");
    if (dir_.empty()) return Fail("cannot make a folder");
    if (geteuid() == 0) {
      const passwd* pw = getpwnam("nobody");
      if (pw == nullptr) return Fail("no user 'nobody' to run the server as");
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      if (chown(dir_.c_str(), uid_, gid_) != 0) return Fail("cannot give the folder to nobody");
    }
    port_ = FreePort();
    if (Run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", "postgres", "--auth=trust", "-E", "UTF8",
             "--no-sync", "--no-instructions"}) != 0)
      return Fail("initdb failed (see " + dir_ + "/initdb.log)", "/initdb.log");
    return Start();
  }

  bool Start() {
    const std::string opts = "-k " + dir_ + " -p " + std::to_string(port_) +
                             " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=20";
    if (Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-o", opts, "-l", dir_ + "/server.log", "-w", "-t", "30",
             "start"}) != 0)
      return Fail("pg_ctl start failed (see " + dir_ + "/server.log)");
    running_ = true;
    return true;
  }

  bool Stop() {
    if (!running_) return true;
    running_ = false;
    return Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "fast", "-w", "-t", "30", "stop"}) == 0;
  }

  // The libpq URI of the server's database `postgres`, over the Unix socket.
  std::string Url() const {
    return "postgresql:///postgres?host=" + dir_ + "&port=" + std::to_string(port_) + "&user=postgres";
  }
  // The same over TCP on 127.0.0.1.
  std::string TcpUrl() const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
  }
  const std::string& why() const { return why_; }
  bool running() const { return running_; }
  const std::string& dir() const { return dir_; }

 private:
  bool Fail(const std::string& why, const char* = nullptr) {
    why_ = why;
    return false;
  }

  // Runs a server program as the server's user; its exit status.
  int Run(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (uid_ != 0) {
        if (setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
      }
      const std::string log = dir_ + "/tool.log";
      FILE* f = std::fopen(log.c_str(), "a");
      if (f != nullptr) {
        dup2(fileno(f), 1);
        dup2(fileno(f), 2);
      }
      if (chdir(dir_.c_str()) != 0) _exit(126);
      // The server outlives this call: it must hold none of the test's other
      // descriptors (a pipe of the test runner would never see its end, a
      // lock held by the caller would stay held).
      close_range(3, ~0U, 0);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string bin_, dir_, why_;
  int port_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool running_ = false;
};

}  // namespace pgtest
