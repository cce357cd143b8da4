// Runs one of the built tools as a child process, on a pseudo-terminal or with
// its standard input closed, and collects what it prints: standard output
// (output()) and standard error (errors()) apart, through a pipe of its own.
//
// The terminal is set up without echo, without line buffering and without
// output processing, so the collected bytes are exactly what the tool wrote
// and a key written to it reaches the tool at once.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/text_file.h"

namespace e2e {

inline std::string BinDir() { return CARDCORE_BIN_DIR; }

// Environment for a tool on the simulator: bridge libraries from the build,
// no sound device, UTF-8 console text, drive C: in `drive_c`.
inline std::map<std::string, std::string> SimEnv(const std::string& scenario,
                                                  const std::string& drive_c) {
  return {
      {"CARDCORE_CH365_LIB", BinDir() + "/libCH365DLL.so"},
      {"CARDCORE_CH375_LIB", BinDir() + "/libCH375DLL.so"},
      {"CARDCORE_SIM", scenario},
      {"CARDCORE_DRIVE_C", drive_c},
      {"CARDCORE_AUDIO", "none"},
      {"CARDCORE_CONSOLE_CHARSET", "UTF-8"},
  };
}

// One newer PCI card of 16 lines at real speed; scenarios append their
// [[card.line]] tables.
inline constexpr char kNewerPciCard16[] =
    "speed = 1.0\n[[card]]\nbus = \"pci\"\nfamily = \"newer\"\nlines = 16\n";

class ToolProcess {
 public:
  enum class Input { kTerminal, kNone };

  ToolProcess() = default;
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  ~ToolProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }

  // Starts bin/<tool> with `args` in `cwd` with `env` added to (or, for empty
  // values, removed from) this process's environment.
  bool Start(const std::string& tool, const std::map<std::string, std::string>& env,
             const std::string& cwd, Input input = Input::kTerminal,
             const std::vector<std::string>& args = {}) {
    const std::string path = BinDir() + "/" + tool;
    int err[2];
    if (pipe(err) != 0) return false;
    if (input == Input::kTerminal) {
      termios t{};
      cfmakeraw(&t);
      t.c_lflag |= ISIG;  // Ctrl-C still works; everything else raw
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      winsize ws{};
      ws.ws_row = 50;
      ws.ws_col = 132;
      pid_ = forkpty(&fd_, nullptr, &t, &ws);
      if (pid_ == 0) {
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        Exec(path, args, env, cwd);
      }
    } else {
      int out[2];
      if (pipe(out) != 0) return false;
      pid_ = fork();
      if (pid_ == 0) {
        const int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        Exec(path, args, env, cwd);
      }
      close(out[1]);
      fd_ = out[0];
    }
    close(err[1]);
    err_fd_ = err[0];
    return pid_ > 0;
  }

  // Reads output until `text` appears after `from` (byte offset) or the time is up.
  bool WaitFor(const std::string& text, double seconds, size_t from = 0) {
    const auto end = Deadline(seconds);
    while (output_.find(text, from) == std::string::npos) {
      if (!Pump(end)) return output_.find(text, from) != std::string::npos;
    }
    return true;
  }

  // Collects output for a while.
  void Collect(double seconds) {
    const auto end = Deadline(seconds);
    while (Pump(end)) {
    }
  }

  void SendKey(char key = ' ') {
    if (fd_ >= 0) (void)!write(fd_, &key, 1);
  }

  // Waits for the tool to exit, collecting its output; -1 if it did not end
  // in time (it is then killed), else its exit status (128 + n for signal n).
  int WaitExit(double seconds) {
    const auto end = Deadline(seconds);
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        Drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      Pump(std::min(end, Deadline(0.05)));
    }
  }

  // Standard output (on the terminal, or the pipe with Input::kNone).
  const std::string& output() const { return output_; }
  // Standard error, always a pipe of its own.
  const std::string& errors() const { return errors_; }

 private:
  static std::chrono::steady_clock::time_point Deadline(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
  }

  [[noreturn]] static void Exec(const std::string& path, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env,
                                const std::string& cwd) {
    for (const auto& [k, v] : env) {
      if (v.empty()) unsetenv(k.c_str());
      else setenv(k.c_str(), v.c_str(), 1);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }

  // One read with a deadline; false at the deadline or once the output has ended.
  bool Pump(std::chrono::steady_clock::time_point end) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end || fd_ < 0) return false;
    if (eof_) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          end - now, std::chrono::milliseconds(5)));
      return false;
    }
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1;
    pollfd p[2] = {{fd_, POLLIN, 0}, {err_eof_ ? -1 : err_fd_, POLLIN, 0}};
    if (poll(p, 2, ms) <= 0) return false;
    char buf[4096];
    if (p[1].revents != 0) {
      const ssize_t n = read(err_fd_, buf, sizeof(buf));
      if (n > 0) errors_.append(buf, static_cast<size_t>(n));
      else if (!(n < 0 && errno == EINTR)) err_eof_ = true;
    }
    if (p[0].revents == 0) return true;
    const ssize_t n = read(fd_, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {  // end of the pipe, or EIO on the terminal once the tool has gone
      eof_ = true;
      return false;
    }
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  void Drain() {
    const auto end = Deadline(1.0);
    while (Pump(end)) {
    }
    // What is left on standard error once the tool has gone.
    char buf[4096];
    while (err_fd_ >= 0 && !err_eof_) {
      pollfd p{err_fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) break;
      const ssize_t n = read(err_fd_, buf, sizeof(buf));
      if (n > 0) errors_.append(buf, static_cast<size_t>(n));
      else if (!(n < 0 && errno == EINTR)) err_eof_ = true;
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  int err_fd_ = -1;
  bool eof_ = false;
  bool err_eof_ = false;
  std::string output_;
  std::string errors_;
};

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() : path_(testsupport::MakeScratchDir("cardcore_e2e_")) {}
  ~TempDir() {
    if (!path_.empty()) testsupport::RemoveScratchDir(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string p = path_ + "/" + name;
    testsupport::WriteTextFile(p, text);  // a file that is not there fails the test that reads it
    return p;
  }

 private:
  std::string path_;
};

// The Chinese half of cidcapture's instructions, the last text before it
// waits for the start key.
inline const std::string kCidcaptureInstructionsZh =
    "\n记录来电信号: 按任意键开始后，用手机拨打第一路录音电话，听到第二次回铃音后挂机。"
    "反复3次，再按任意键退出。将C盘下的录音文件1.gsm发送给厂家!";

// Runs cidcapture in `dir` with `env`: the start key once its instructions
// are up, the exit key `seconds` after recording began. Returns its output;
// *exit_code is its status (-1 if it did not end in time), untouched when it
// never got to the instructions.
inline std::string RecordWithCidcapture(const std::string& dir, const std::map<std::string, std::string>& env,
                                        double seconds, int* exit_code) {
  ToolProcess tool;
  if (!tool.Start("cidcapture", env, dir)) return "cannot start";
  if (!tool.WaitFor(kCidcaptureInstructionsZh, 30)) return tool.output();
  tool.SendKey();
  if (tool.WaitFor("\n.", 5)) tool.Collect(seconds);
  tool.SendKey();
  *exit_code = tool.WaitExit(20);
  return tool.output();
}

inline size_t CountOf(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace e2e
