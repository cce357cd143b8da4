// cardrecord: the call-recording service. Starts the cards, records every
// call of the chosen lines into its own file and keeps the call log (SQLite
// or PostgreSQL). Runs unattended: logs to standard error, finishes open
// calls on SIGTERM/SIGINT, reloads its settings on SIGHUP.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <termios.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/cardrecord/log.h"
#include "tools/cardrecord/password.h"
#include "tools/cardrecord/picture_helper.h"
#include "tools/cardrecord/service.h"
#include "tools/cardrecord/settings.h"
#include "tools/common/tool_cli.h"


namespace {

// The parent's side of the readiness pipe: waits until the service says that
// it runs ("0") or why it could not start ("1" and the reason), or ends
// without a word; the command's exit status.
int WaitUntilStarted(int ready, pid_t child) {
  // The signals blocked for the service's threads: the waiting command can
  // be interrupted from the terminal again (the service goes on).
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
  std::string said;
  char buf[512];
  for (;;) {
    const ssize_t n = read(ready, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  if (said == "0") return tools::kExitOk;
  if (!said.empty() && said[0] == '1') {
    tools::Report("%s", said.c_str() + 1);
    return tools::kExitFailure;
  }
  // The pipe closes without a word only when the service has ended.
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    tools::Report("the service ended before it started (%s)", strsignal(WTERMSIG(status)));
  else
    tools::Report("the service ended before it started (status %d)", WEXITSTATUS(status));
  return tools::kExitFailure;
}

// Leaves the terminal: the child goes on in a session of its own with
// standard input from /dev/null (standard error stays where it was pointed:
// a log file, the journal); *ready gets its end of the readiness pipe. The
// parent does not come back: it exits once the child has started the
// service (0) or failed to (1, with the reason on standard error).
bool Detach(int* ready) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid > 0) {
    close(fds[1]);
    _exit(WaitUntilStarted(fds[0], pid));
  }
  close(fds[0]);
  *ready = fds[1];
  setsid();
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in >= 0) {
    dup2(null_in, STDIN_FILENO);
    close(null_in);
  }
  return true;
}

// --hash-password: one line from standard input (not echoed on a terminal),
// its salted hash as the settings line.
int HashPasswordMain() {
  termios saved{};
  const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fputs("password for the web page: ", stderr);
  }
  std::string password;
  std::getline(std::cin, password);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    tools::Report("no password given on standard input");
    return tools::kExitFailure;
  }
  const std::string hash = cardrecord::HashPassword(password);
  if (hash.empty()) {
    tools::Report("no random bytes for the salt");
    return tools::kExitFailure;
  }
  std::printf("web_password_hash = \"%s\"\n", hash.c_str());
  return std::fflush(stdout) == 0 ? tools::kExitOk : tools::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cardrecord;
  const tools::ToolInfo info{"cardrecord", kSynopsis, kAbout};
  const int answered = tools::AnswerHelpOrVersion(info, argc, argv);
  if (answered != tools::kGoOn) return answered;
  // The web page's picture helper: a process of its own, no card started.
  if (argc > 1 && std::strcmp(argv[1], kDrawPictureOption) == 0) return DrawPictureMain(argc, argv);
  const CommandLine cl = ParseCommandLine(argc, argv);
  if (cl.action == CommandLine::Action::kUsageError) return tools::UsageError(info, "%s", cl.error.c_str());
  if (cl.action == CommandLine::Action::kHashPassword) return HashPasswordMain();
  Settings settings;
  std::string why;
  if (!LoadSettings(cl, &settings, &why)) {
    tools::Report("%s", why.c_str());
    return tools::kExitFailure;
  }
  SetLogLevel(settings.log_level);

  // A reader of the event stream that goes away, or a file-size limit, must
  // not end the service: the write fails and says so instead.
  signal(SIGPIPE, SIG_IGN);
  // SIGTERM, SIGINT and SIGHUP are taken by the service thread through a
  // signalfd; blocked here, before any thread exists, so no other thread
  // gets them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGXFSZ, SIG_IGN);
  // The service plays nothing: no sound device unless one is asked for.
  setenv("CARDCORE_AUDIO", "none", 0);

  // Standard output is kept for the event stream ("--events -"); what the
  // driver prints on its console goes to standard error with the log.
  const int events_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(STDERR_FILENO, STDOUT_FILENO);

  int ready = -1;
  if (!settings.foreground && !Detach(&ready)) {
    tools::Report("cannot go into the background: %s", tools::SystemReason(errno).c_str());
    return tools::kExitFailure;
  }
  int status;
  {
    Service service(cl, settings, events_fd);
    status = service.Run([&ready](const std::string& failure) {
      if (ready < 0) return;
      const std::string said = failure.empty() ? "0" : "1" + failure;
      (void)!write(ready, said.data(), said.size());
      close(ready);
      ready = -1;
    });
  }
  std::fflush(nullptr);
  return status;
}
