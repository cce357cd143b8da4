// Getch and Kbhit on pipes (end of input never hangs) and on a terminal (raw
// mode without echo, the terminal restored after the key, at exit and on a
// fatal signal).
#include "platform/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Puts `fd` in place of standard input for the test's lifetime.
class StdinSwap {
 public:
  explicit StdinSwap(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StdinSwap() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(Keyboard, PipeInputGivesBytesThenEndOfInputAtOnce) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "ab", 2), 2);
  StdinSwap swap(p[0]);
  close(p[0]);
  EXPECT_EQ(plat::Kbhit(), 1);
  EXPECT_EQ(plat::Kbhit(), 1) << "Kbhit does not consume the key";
  EXPECT_EQ(plat::Getch(), 'a');
  EXPECT_EQ(plat::Getch(), 'b');
  EXPECT_EQ(plat::Kbhit(), 0) << "an open, empty pipe has no key";
  close(p[1]);
  EXPECT_EQ(plat::Kbhit(), 1) << "end of input counts as a key";
  EXPECT_EQ(plat::Getch(), -1);
  EXPECT_EQ(plat::Getch(), -1) << "and keeps returning at once";
}

TEST(Keyboard, EmptyFileAndClosedInputReturnAtOnce) {
  int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  {
    StdinSwap swap(null);
    EXPECT_EQ(plat::Kbhit(), 1);
    EXPECT_EQ(plat::Getch(), -1);
  }
  close(null);
}

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  tcflag_t lflag() const {
    termios t{};
    tcgetattr(slave, &t);
    return t.c_lflag;
  }
  // Bytes the terminal sent back (echo), waiting up to `ms`.
  std::string Echoed(int ms) const {
    std::string out;
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, ms) == 1 && (p.revents & POLLIN)) {
      char b[64];
      ssize_t n = read(master, b, sizeof(b));
      if (n <= 0) break;
      out.append(b, static_cast<size_t>(n));
      ms = 20;
    }
    return out;
  }
};

TEST(Keyboard, TerminalKeyIsReadRawWithoutEchoAndTheModeIsRestored) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const tcflag_t before = pty.lflag();
  ASSERT_TRUE(before & ICANON);
  ASSERT_TRUE(before & ECHO);
  StdinSwap swap(pty.slave);
  EXPECT_EQ(plat::Kbhit(), 0);
  EXPECT_FALSE(pty.lflag() & (ICANON | ECHO)) << "waiting for a key puts the terminal in raw mode";
  ASSERT_EQ(write(pty.master, "k", 1), 1);  // one key, no Enter
  pollfd p{STDIN_FILENO, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(plat::Kbhit(), 1);
  EXPECT_EQ(plat::Getch(), 'k');
  EXPECT_EQ(pty.lflag(), before) << "Getch gives the terminal back as it found it";
  EXPECT_EQ(pty.Echoed(50), "") << "the key is not echoed";
}

// The terminal is restored whichever way the process ends after a Kbhit.
TEST(Keyboard, TerminalIsRestoredAtExitAndOnFatalSignals) {
  for (int how : {0, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGPIPE, SIGALRM, SIGUSR1, SIGABRT, SIGSEGV}) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    const tcflag_t before = pty.lflag();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(pty.slave, STDIN_FILENO);
      // A sanitizer that handles the signal itself takes it over: nothing to check.
      struct sigaction old {};
      sigaction(how ? how : SIGINT, nullptr, &old);
      if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) _exit(5);
      if (how == SIGQUIT || how == SIGABRT || how == SIGSEGV) {
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
      }
      plat::Kbhit();
      termios t{};
      tcgetattr(STDIN_FILENO, &t);
      if (t.c_lflag & ICANON) _exit(3);  // raw mode was not entered: the test would prove nothing
      if (how == 0) std::exit(0);
      raise(how);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 5) continue;
    if (how == 0) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << how << " status " << status;
      EXPECT_EQ(WTERMSIG(status), how) << "the signal still ends the process";
    }
    EXPECT_EQ(pty.lflag(), before) << "ended by " << (how ? strsignal(how) : "exit");
  }
}

}  // namespace
