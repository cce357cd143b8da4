#include "tools/cardrecord/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>

#include <toml++/toml.h>

#include "tools/cardrecord/password.h"

namespace cardrecord {

namespace {

// Command-line option -> settings key, and whether it takes a value.
struct OptionSpec {
  const char* option;
  const char* key;
};
constexpr OptionSpec kValueOptions[] = {
    {"--root", "root"},           {"--db", "db"},
    {"--start-at", "start_at"},   {"--format", "format"},
    {"--events", "events"},       {"--lines", "lines"},
    {"--retention-days", "retention_days"},
    {"--host", "host"},           {"--log-level", "log_level"},
    {"--min-free-mb", "min_free_mb"}, {"--missed-call-ms", "missed_call_ms"},
    {"--web", "web"},             {"--web-address", "web_address"},
    {"--web-port", "web_port"},
};

bool ParseUnsigned(const std::string& v, uint64_t max, uint64_t* out) {
  if (v.empty() || v.size() > 20) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  errno = 0;
  const unsigned long long n = std::strtoull(v.c_str(), nullptr, 10);
  if (errno != 0 || n > max) return false;
  *out = n;
  return true;
}

// "all", or channel numbers separated by commas; ranges "4-7" allowed.
bool ParseLines(const std::string& v, Settings* s) {
  if (v == "all") {
    s->all_lines = true;
    s->lines.clear();
    return true;
  }
  std::set<uint32_t> lines;
  std::stringstream in(v);
  std::string part;
  while (std::getline(in, part, ',')) {
    const size_t dash = part.find('-');
    uint64_t a = 0, b = 0;
    if (dash == std::string::npos) {
      if (!ParseUnsigned(part, 255, &a)) return false;
      b = a;
    } else if (!ParseUnsigned(part.substr(0, dash), 255, &a) ||
               !ParseUnsigned(part.substr(dash + 1), 255, &b) || b < a) {
      return false;
    }
    for (uint64_t c = a; c <= b; ++c) lines.insert(static_cast<uint32_t>(c));
  }
  if (lines.empty()) return false;
  s->all_lines = false;
  s->lines = std::move(lines);
  return true;
}

// The file's value as the text ApplySetting takes; false when its type does not fit.
bool TomlValueText(const toml::node& n, std::string* out) {
  if (auto v = n.value<std::string>()) {
    *out = *v;
    return true;
  }
  if (n.is_integer()) {
    const int64_t i = *n.value<int64_t>();
    if (i < 0) return false;
    *out = std::to_string(i);
    return true;
  }
  if (n.is_boolean()) {
    *out = *n.value<bool>() ? "true" : "false";
    return true;
  }
  if (const toml::array* a = n.as_array()) {
    std::string text;
    for (const toml::node& e : *a) {
      if (!e.is_integer() || *e.value<int64_t>() < 0) return false;
      if (!text.empty()) text += ',';
      text += std::to_string(*e.value<int64_t>());
    }
    *out = text;
    return true;
  }
  return false;
}

}  // namespace

std::string Settings::DbUrl() const {
  if (!db.empty()) return db;
  return "sqlite:" + root + "/calls.sqlite";
}

const char kSynopsis[] =
    "[--config FILE] [--root DIR] [--db URL] [--start-at ring|offhook] [--format wav|record] "
    "[--events FILE|-] [--lines all|N,N-M] [--retention-days N] [--host NAME] [--log-level LEVEL] "
    "[--min-free-mb N] [--missed-call-ms N] [--web on|off] [--web-address ADDR] [--web-port N] "
    "[--foreground] [--hash-password] [--help] [--version]";

const char kAbout[] =
    "Records every call of the recorder cards into its own file and keeps a call log.\n"
    "\n"
    "  --config FILE         settings file (TOML); the options below override it\n"
    "  --root DIR            recordings folder (and, by default, the call log)\n"
    "  --db URL              sqlite:PATH (default sqlite:<root>/calls.sqlite) or postgresql://...\n"
    "  --start-at WHEN       offhook (default) or ring: where a recording begins\n"
    "  --format FMT          wav (default) or record (the card's 34-byte records)\n"
    "  --events FILE|-       JSON-lines event stream, one object per line event and call\n"
    "  --lines LIST          all (default) or channel numbers, e.g. 0,1,4-7\n"
    "  --retention-days N    delete recordings older than N days (0: keep them)\n"
    "  --host NAME           name of this host in the call log (default: hostname)\n"
    "  --log-level LEVEL     error, warning, info (default) or debug\n"
    "  --min-free-mb N       stop recording when less space is free (default 64)\n"
    "  --missed-call-ms N    an unanswered call ends this long after its last ring\n"
    "  --web on|off          the web page: call list, player, live lines (default off)\n"
    "  --web-address ADDR    address it listens on (default 127.0.0.1)\n"
    "  --web-port N          its port (default 8090; 0: any free port, logged)\n"
    "  --foreground          stay in the foreground (for systemd and terminals)\n"
    "  --hash-password       read a password on standard input and print the line\n"
    "                        web_password_hash = \"...\" for the settings file\n"
    "\n"
    "Signals: SIGTERM/SIGINT finish every open call and exit 0; SIGHUP reloads the settings.\n";

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_inline = false;
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_inline = true;
    }
    if (arg == "--foreground" && !has_inline) {
      cl.foreground = true;
      continue;
    }
    if (arg == "--hash-password" && !has_inline) {
      cl.action = CommandLine::Action::kHashPassword;
      continue;
    }
    const char* key = nullptr;
    if (arg == "--config") key = "";
    for (const OptionSpec& o : kValueOptions)
      if (arg == o.option) key = o.key;
    if (key == nullptr) {
      cl.action = CommandLine::Action::kUsageError;
      cl.error = "unknown argument '" + std::string(argv[i]) + "'";
      return cl;
    }
    if (!has_inline) {
      if (i + 1 >= argc) {
        cl.action = CommandLine::Action::kUsageError;
        cl.error = "option " + arg + " needs a value";
        return cl;
      }
      value = argv[++i];
    }
    if (*key == '\0') cl.config_path = value;
    else cl.overrides.emplace_back(key, value);
  }
  // Values are checked here too, so a bad one is refused before anything starts.
  Settings probe;
  for (const auto& [k, v] : cl.overrides) {
    std::string why;
    if (!ApplySetting(&probe, k, v, &why)) {
      cl.action = CommandLine::Action::kUsageError;
      cl.error = why;
      return cl;
    }
  }
  return cl;
}

bool ApplySetting(Settings* s, const std::string& key, const std::string& value, std::string* error) {
  uint64_t n = 0;
  auto bad = [&](const char* what) {
    *error = "setting " + key + ": '" + value + "' is not " + what;
    return false;
  };
  if (key == "root") {
    if (value.empty() || value.find('\\') != std::string::npos || value.find('\0') != std::string::npos)
      return bad("a folder path (empty, or holds a backslash)");
    s->root = value;
  } else if (key == "db") {
    if (!(value.rfind("sqlite:", 0) == 0 && value.size() > 7) && value.rfind("postgresql://", 0) != 0 &&
        value.rfind("postgres://", 0) != 0)
      return bad("sqlite:PATH or a postgresql:// connection URI");
    s->db = value;
  } else if (key == "start_at") {
    if (value == "offhook") s->start_at = StartAt::kOffHook;
    else if (value == "ring") s->start_at = StartAt::kRing;
    else return bad("ring or offhook");
  } else if (key == "format") {
    if (value == "wav") s->format = Format::kWav;
    else if (value == "record") s->format = Format::kRecord;
    else return bad("wav or record");
  } else if (key == "lines") {
    if (!ParseLines(value, s)) return bad("all or a list of channel numbers 0..255");
  } else if (key == "retention_days") {
    if (!ParseUnsigned(value, 36500, &n)) return bad("a number of days (0..36500)");
    s->retention_days = static_cast<uint32_t>(n);
  } else if (key == "events") {
    s->events = value;
  } else if (key == "host") {
    if (value.size() > 255) return bad("a host name (at most 255 characters)");
    s->host = value;
  } else if (key == "log_level") {
    if (!ParseLevel(value.c_str(), &s->log_level)) return bad("error, warning, info or debug");
  } else if (key == "min_free_mb") {
    if (!ParseUnsigned(value, 1u << 30, &n)) return bad("a number of MiB");
    s->min_free_mb = n;
  } else if (key == "missed_call_ms") {
    if (!ParseUnsigned(value, 600000, &n) || n < 100) return bad("a time in ms (100..600000)");
    s->missed_call_ms = static_cast<uint32_t>(n);
  } else if (key == "web") {
    if (value == "on" || value == "true") s->web = true;
    else if (value == "off" || value == "false") s->web = false;
    else return bad("on or off");
  } else if (key == "web_address") {
    in6_addr a6{};
    in_addr a4{};
    if (inet_pton(AF_INET, value.c_str(), &a4) != 1 && inet_pton(AF_INET6, value.c_str(), &a6) != 1)
      return bad("an IPv4 or IPv6 address");
    s->web_address = value;
  } else if (key == "web_port") {
    if (!ParseUnsigned(value, 65535, &n)) return bad("a port number (0..65535)");
    s->web_port = static_cast<uint32_t>(n);
  } else if (key == "web_password_hash") {
    // The value is not repeated in the message: it is a secret of sorts too.
    if (!value.empty() && !IsPasswordHash(value)) {
      *error = "setting web_password_hash is not a hash made by cardrecord --hash-password";
      return false;
    }
    s->web_password_hash = value;
  } else if (key == "web_password") {
    *error = "setting web_password: the password is not kept in the clear; put the line that "
             "cardrecord --hash-password prints (web_password_hash = \"...\") in its place";
    return false;
  } else {
    *error = "unknown setting '" + key + "'";
    return false;
  }
  return true;
}

bool LoadSettings(const CommandLine& cl, Settings* out, std::string* error) {
  Settings s;
  s.config_path = cl.config_path;
  s.foreground = cl.foreground;
  if (!cl.config_path.empty()) {
    std::ifstream in(cl.config_path, std::ios::binary);
    if (!in) {
      *error = "cannot read settings file " + cl.config_path + ": " + std::strerror(errno);
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    toml::table table;
    try {
      table = toml::parse(text.str(), cl.config_path);
    } catch (const toml::parse_error& e) {
      const auto& b = e.source().begin;
      *error = cl.config_path + ":" + std::to_string(b.line) + ":" + std::to_string(b.column) + ": " +
               std::string(e.description());
      return false;
    }
    for (const auto& [k, node] : table) {
      const std::string key(k.str());
      std::string value, why;
      if (!TomlValueText(node, &value)) {
        *error = cl.config_path + ": setting " + key + " has a value of the wrong type";
        return false;
      }
      if (!ApplySetting(&s, key, value, &why)) {
        *error = cl.config_path + ": " + why;
        return false;
      }
    }
  }
  for (const auto& [k, v] : cl.overrides) {
    std::string why;
    if (!ApplySetting(&s, k, v, &why)) {
      *error = why;
      return false;
    }
  }
  *out = std::move(s);
  return true;
}

}  // namespace cardrecord
