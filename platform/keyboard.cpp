// Keys from standard input without waiting for a whole line.
//
// On a terminal, the first Getch or Kbhit switches it to non-canonical mode
// without echo (signals stay on, so Ctrl-C still ends a tool). Getch gives the
// terminal back as it found it before returning; Kbhit keeps the mode so that
// keys typed between two polls are neither echoed nor held back until Enter.
// The saved settings are put back at exit and on every signal that ends the
// process, whichever way it leaves.
#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace plat {
namespace {

constexpr int kEndOfInput = -1;

std::mutex g_kbd_lock;
termios g_saved;                     // the terminal's settings before raw mode
std::atomic<bool> g_raw{false};      // raw mode is in force on fd 0
std::atomic<bool> g_hooks{false};    // atexit and signal hooks installed
// Every signal whose default action ends the process: the keyboard ones, the
// limits (SIGXFSZ from a write past the file size limit, SIGXCPU), broken
// pipes, timers and the faults. A handler the program (or a sanitizer)
// installed itself is left alone.
constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGXFSZ,   SIGXCPU, SIGPIPE, SIGALRM,
                            SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS,  SIGTRAP, SIGABRT,
                            SIGBUS,  SIGFPE,  SIGILL,  SIGSEGV, SIGSTKFLT, SIGPWR};
struct sigaction g_old_actions[sizeof(kSignals) / sizeof(kSignals[0])];

void RestoreTerminal() {
  // Async-signal-safe: only tcsetattr on saved data.
  if (g_raw.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void OnFatalSignal(int sig) {
  RestoreTerminal();
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    if (kSignals[i] == sig) sigaction(sig, &g_old_actions[i], nullptr);
  }
  raise(sig);
}

void InstallHooks() {
  if (g_hooks.exchange(true)) return;
  std::atexit(RestoreTerminal);
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    struct sigaction old;
    if (sigaction(kSignals[i], nullptr, &old) != 0) continue;
    g_old_actions[i] = old;
    // Leave alone signals the program ignores or handles itself.
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction sa{};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(kSignals[i], &sa, nullptr);
  }
}

// Puts the terminal into raw mode; false when fd 0 is not a terminal. Called with g_kbd_lock held.
bool EnterRaw() {
  if (g_raw.load()) return true;
  // A background job must not change its terminal (that would stop it);
  // it reads the keys as they come instead.
  const pid_t fg = tcgetpgrp(STDIN_FILENO);
  if (fg >= 0 && fg != getpgrp()) return false;
  termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) return false;
  InstallHooks();
  g_saved = t;
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  g_raw.store(true);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) {
    g_raw.store(false);
    return false;
  }
  return true;
}

int ReadOneByte() {
  unsigned char c;
  for (;;) {
    ssize_t r = read(STDIN_FILENO, &c, 1);
    if (r == 1) return c;
    if (r < 0 && errno == EINTR) continue;
    return kEndOfInput;  // end of input or an error: behave as a key press
  }
}

}  // namespace

int Getch() {
  std::lock_guard<std::mutex> hold(g_kbd_lock);
  const bool tty = isatty(STDIN_FILENO) && EnterRaw();
  const int key = ReadOneByte();
  if (tty) RestoreTerminal();
  return key;
}

int Kbhit() {
  std::lock_guard<std::mutex> hold(g_kbd_lock);
  if (isatty(STDIN_FILENO)) EnterRaw();
  pollfd p{STDIN_FILENO, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return 1;  // no usable input at all counts as end of input
  // Data, end of input (POLLHUP) and a closed descriptor all count as a key.
  return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 ? 1 : 0;
}

}  // namespace plat
