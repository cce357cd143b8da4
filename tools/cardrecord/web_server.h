// The web page of the recording service: the call list, a call's page with
// its recording (WAV, HTTP range requests) and picture, the live lines, and
// the JSON API behind them (/api/calls, /api/calls/{id}, /api/lines).
//
// Access: one password, kept in the settings as a salted hash; a login gives
// a session cookie (random, HttpOnly, SameSite=Strict) that every other
// request needs. Failed logins from one address are limited per minute.
// Recordings are opened below the recording root one path component at a
// time, never through a symbolic link or "..".
//
// Threads: a listening thread and a small pool of workers of its own, run at
// a lower priority than the rest of the service, so the cards and the
// service thread never wait for a page. It reads the lines through the
// function it is given (Service::Snapshot) and the log through its own
// database connections; it writes nothing the service reads.
// Start and Stop: the service thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/cardrecord/line_view.h"

namespace cardrecord {

struct WebOptions {
  std::string address = "127.0.0.1";
  uint32_t port = 8090;        // 0: any free port
  std::string password_hash;   // required
  std::string root;            // real path of the recording root
  std::string db_url;
  std::string helper;          // this program, run to draw pictures ("" = /proc/self/exe)
  bool start_at_ring = false;  // recordings begin at the first ring (the line's state in a WAV picture)
  int workers = 8;
};

class WebServer {
 public:
  using LinesFn = std::function<std::vector<LineView>()>;
  explicit WebServer(LinesFn lines);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Listens and serves; false with the reason (the service goes on without it).
  bool Start(const WebOptions& options, std::string* error);
  // Stops taking connections and ends the downloads in progress, without
  // waiting; Stop waits for the last request to end (at most about a second).
  void BeginStop();
  void Stop();
  bool running() const { return thread_.joinable(); }
  int port() const { return port_; }
  const WebOptions& options() const { return options_; }

 private:
  struct Impl;
  LinesFn lines_;
  WebOptions options_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace cardrecord
