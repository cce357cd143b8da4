#include "tools/cardrecord/event_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/cardrecord/log.h"

namespace cardrecord {

std::string JsonEscape(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Caller-ID text is outside input: anything but printable ASCII is
          // written as an escape, so the stream is always valid UTF-8 JSON.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void JsonObject::Key(const char* key) {
  if (text_.size() > 1) text_ += ',';
  text_ += JsonEscape(key);
  text_ += ':';
}

JsonObject& JsonObject::Str(const char* key, const std::string& value) {
  Key(key);
  text_ += JsonEscape(value);
  return *this;
}

JsonObject& JsonObject::Opt(const char* key, const std::optional<std::string>& value) {
  Key(key);
  text_ += value ? JsonEscape(*value) : "null";
  return *this;
}

JsonObject& JsonObject::Int(const char* key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::OptInt(const char* key, const std::optional<int64_t>& value) {
  Key(key);
  text_ += value ? std::to_string(*value) : "null";
  return *this;
}

void AddCallFields(JsonObject* o, const CallRow& r) {
  o->Str("host", r.host)
      .Int("card", r.card)
      .Int("line", r.line)
      .Str("direction", r.direction)
      .Opt("first_ring", r.first_ring)
      .Opt("answered", r.answered)
      .Opt("ended", r.ended)
      .OptInt("duration_ms", r.duration_ms)
      .Int("rings", r.rings)
      .Opt("cid_format", r.cid_format)
      .Opt("cid_status", r.cid_status)
      .Opt("cid_number", r.cid_number)
      .Opt("cid_name", r.cid_name)
      .Opt("cid_datetime", r.cid_datetime)
      .Opt("cid_number_absent", r.cid_number_absent)
      .Opt("cid_name_absent", r.cid_name_absent)
      .Opt("digits", r.digits)
      .Opt("file", r.file)
      .OptInt("bytes", r.bytes)
      .Str("state", r.state)
      .Opt("reason", r.reason);
}

EventStream::~EventStream() { Close(); }

bool EventStream::Open(const std::string& target, int stdout_fd, std::string* error) {
  std::lock_guard<std::mutex> g(lock_);
  if (owned_ && fd_ >= 0) close(fd_);
  fd_ = -1;
  owned_ = false;
  failing_ = false;
  if (target.empty()) return true;
  if (target == "-") {
    fd_ = stdout_fd;
    return true;
  }
  fd_ = open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd_ < 0) {
    *error = "cannot open event stream " + target + ": " + std::strerror(errno);
    return false;
  }
  owned_ = true;
  return true;
}

void EventStream::Close() {
  std::lock_guard<std::mutex> g(lock_);
  if (owned_ && fd_ >= 0) close(fd_);
  fd_ = -1;
  owned_ = false;
}

bool EventStream::active() const {
  std::lock_guard<std::mutex> g(lock_);
  return fd_ >= 0;
}

void EventStream::Write(const JsonObject& object) {
  const std::string line = object.Text() + "\n";
  std::lock_guard<std::mutex> g(lock_);
  if (fd_ < 0) return;
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A reader that went away or a full disk must not stop the recording.
      if (!failing_) CR_WARN("event stream: write failed: %s; events are dropped until it works again",
                             std::strerror(errno));
      failing_ = true;
      return;
    }
    done += static_cast<size_t>(n);
  }
  failing_ = false;
}

}  // namespace cardrecord
