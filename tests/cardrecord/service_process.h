// Runs the cardrecord service as a child process on the simulator: its event
// stream (standard output) and its log (standard error) are collected into
// files of the test's folder; signals are sent to it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tool_process.h"

namespace crtest {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServiceProcess {
 public:
  ~ServiceProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Starts bin/cardrecord with args; env is added to this process's
  // environment; output goes to out_path/err_path. file_limit > 0 sets
  // RLIMIT_FSIZE for the service.
  bool Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& cwd, const std::string& out_path, const std::string& err_path,
             long file_limit = 0) {
    out_ = out_path;
    err_ = err_path;
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      const int in = open("/dev/null", O_RDONLY);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (file_limit > 0) {
        rlimit r{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
        setrlimit(RLIMIT_FSIZE, &r);
      }
      if (chdir(cwd.c_str()) != 0) _exit(126);
      const std::string path = e2e::BinDir() + "/cardrecord";
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    return pid_ > 0;
  }

  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }

  // Exit status, 128 + n for signal n, -1 if it did not end in time (killed).
  int WaitExit(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string log() const { return ReadText(err_); }
  std::string events() const { return ReadText(out_); }

  // Polls until done() holds or the time is up.
  static bool WaitUntil(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  bool WaitForLog(const std::string& text, double seconds) const {
    return WaitUntil([&] { return log().find(text) != std::string::npos; }, seconds);
  }

 private:
  pid_t pid_ = -1;
  std::string out_, err_;
};

}  // namespace crtest
