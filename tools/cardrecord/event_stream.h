// The JSON-lines event stream (--events FILE|-): one object per line, for
// other programs. Line events: {"time":..., "event":"off_hook", "line":3,
// "card":0} (also on_hook, ring_start, ring_end with "rings", caller_id with
// "number"/"name"/..., digit with "digit"); calls: {"event":"call_begun", ...}
// and {"event":"call_ended", ...} with the call's log fields. Any thread may
// write; each object is written whole.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/cardrecord/call_row.h"

namespace cardrecord {

// Builds one JSON object, keys in the order added.
class JsonObject {
 public:
  JsonObject& Str(const char* key, const std::string& value);
  JsonObject& Str(const char* key, const char* value) { return Str(key, std::string(value)); }
  JsonObject& Opt(const char* key, const std::optional<std::string>& value);  // null when absent
  JsonObject& Int(const char* key, int64_t value);
  JsonObject& OptInt(const char* key, const std::optional<int64_t>& value);
  std::string Text() const { return text_ + "}"; }

 private:
  void Key(const char* key);
  std::string text_ = "{";
};

std::string JsonEscape(const std::string& s);
// The row's fields as "key": value pairs of an object.
void AddCallFields(JsonObject* o, const CallRow& row);

class EventStream {
 public:
  ~EventStream();
  // "" none; "-": the given descriptor (the service's original standard
  // output); else a file opened for appending. False with the reason.
  bool Open(const std::string& target, int stdout_fd, std::string* error);
  void Close();
  bool active() const;
  void Write(const JsonObject& object);

 private:
  mutable std::mutex lock_;
  int fd_ = -1;       // guarded by lock_
  bool owned_ = false;
  bool failing_ = false;
};

}  // namespace cardrecord
