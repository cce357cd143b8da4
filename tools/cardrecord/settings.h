// Settings of the recording service: built-in defaults, then the TOML file
// named by --config, then the command line (which wins). SIGHUP reads the
// file again and applies the same command line on top.
//
// TOML keys (all optional):
//   root = "/var/lib/cardrecord"      recordings, and by default the call log
//   db = "sqlite:/path/calls.sqlite"  or "postgresql://user@host/db?..."
//   start_at = "offhook"              or "ring": record from the first ring
//   format = "wav"                    or "record" (the card's 34-byte records)
//   lines = "all"                     or an array of channel numbers, e.g. [0, 1, 5]
//   retention_days = 0                delete recordings older than this (0: keep)
//   events = ""                       JSON-lines event stream: a file, or "-" (stdout)
//   host = ""                         name of this host in the log (default: hostname)
//   log_level = "info"                error, warning, info, debug
//   min_free_mb = 64                  stop recording below this much free space
//   missed_call_ms = 8000             a call that rang and was not answered ends
//                                     this long after its last ring
//   web = false                       the web page (call list, player, live lines)
//   web_address = "127.0.0.1"         where it listens; another address only when set here
//   web_port = 8090                   its port (0: any free port, the log says which)
//   web_password_hash = ""            salted hash of its password (cardrecord --hash-password
//                                     makes one); without it the web page does not start
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/cardrecord/log.h"

namespace cardrecord {

enum class StartAt { kOffHook, kRing };
enum class Format { kWav, kRecord };

struct Settings {
  std::string config_path;  // "" when none
  std::string root = "/var/lib/cardrecord";
  std::string db;  // "" = sqlite:<root>/calls.sqlite
  StartAt start_at = StartAt::kOffHook;
  Format format = Format::kWav;
  bool all_lines = true;
  std::set<uint32_t> lines;  // when !all_lines
  uint32_t retention_days = 0;
  std::string events;  // "" none, "-" standard output, else a file
  std::string host;    // "" = hostname
  Level log_level = Level::kInfo;
  uint64_t min_free_mb = 64;
  uint32_t missed_call_ms = 8000;
  bool foreground = false;
  bool web = false;
  std::string web_address = "127.0.0.1";
  uint32_t web_port = 8090;
  std::string web_password_hash;  // never the password itself

  std::string DbUrl() const;  // db with the default filled in
  bool Records(uint32_t channel) const { return all_lines || lines.count(channel) != 0; }
};

// What the command line asked for: the options given, kept so that a reload
// can apply them again over the file.
struct CommandLine {
  // kHashPassword: read a password on standard input, print its hash.
  enum class Action { kRun, kUsageError, kHashPassword };
  Action action = Action::kRun;
  std::string error;  // for kUsageError
  std::vector<std::pair<std::string, std::string>> overrides;  // key, value (settings keys)
  std::string config_path;
  bool foreground = false;
};

// --help and --version are answered before (tools/common/tool_cli.h).
CommandLine ParseCommandLine(int argc, const char* const* argv);
extern const char kSynopsis[];
extern const char kAbout[];

// Builds the settings: defaults, the file (if any), then the overrides.
// On failure returns false with one line naming the file/option and the reason.
bool LoadSettings(const CommandLine& cl, Settings* out, std::string* error);
// Applies one setting given as text (command line, or a test); false with the reason.
bool ApplySetting(Settings* s, const std::string& key, const std::string& value, std::string* error);

}  // namespace cardrecord
