// The recording service: starts the cards, follows every line through its
// calls, records each call into its own file and writes one call-log row per
// call.
//
// Threads:
// - the service thread (Run): card events, signals, housekeeping (missed
//   calls, free space, retention); owns every Call and the card session;
// - the finisher: closes out finished calls (cut, convert, rename) and hands
//   their rows to the call log, so a long conversion never delays events;
// - the call log's writer (CallLog), and the card watch (CardWatch).
// Other components (a web page, ...) run on threads of their own and read
// only through Snapshot() and the call log's database.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cardcore/cardcore.h"
#include "tools/cardrecord/call_log.h"
#include "tools/cardrecord/call_row.h"
#include "tools/cardrecord/card_watch.h"
#include "tools/cardrecord/event_stream.h"
#include "tools/cardrecord/line_view.h"
#include "tools/cardrecord/settings.h"
#include "tools/cardrecord/web_server.h"

namespace cardrecord {


class Service {
 public:
  Service(CommandLine command_line, Settings settings, int events_fd);
  ~Service();
  // Runs until SIGTERM or SIGINT; the process's exit status. `started` is
  // called once the service runs (with "") or could not start (with the
  // reason, which is logged too), before any call is followed.
  int Run(const std::function<void(const std::string&)>& started = {});
  std::vector<LineView> Snapshot() const;

 private:
  struct Call;
  struct FinishJob {
    CallRow row;
    std::string temp;      // the record file written during the call, "" when none
    std::string final_rel; // where it goes, relative to the root
    bool wav = false;
  };

  bool Start();
  bool StartFailed(const std::string& why);  // logs and keeps the reason; false
  void Stop();
  void HandleMessage(uint32_t message, uint32_t channel, uint32_t param);
  void Housekeep();
  void Reload();
  void StartWeb();

  Call& CallOf(uint32_t channel);
  void BeginCall(Call& c, bool incoming, int64_t wall_ms);
  void RingBurst(Call& c, int64_t wall_ms, bool from_ring_events);
  void TakeCallerId(Call& c);
  void SetCallerId(Call& c, const CallerId& id);
  void TakeLastCall(Call& c);
  void PollReports();
  void StartRecording(Call& c);
  void StopRecording(Call& c, const std::string& truncate_reason);
  // close_later: the file is closed by CloseOneEnded, after the events that
  // wait now (the on-hook of a call).
  void EndCall(Call& c, int64_t wall_ms, const char* stop_reason, bool close_later = false);
  bool CloseOneEnded();                 // false when no file waits to be closed
  void CloseEndedOn(uint32_t channel);  // the line's ended call, before a new recording
  void Hand(FinishJob job);             // to the finisher
  void CheckDisk();
  void RunRetention();
  void Finisher();
  void Finish(FinishJob& job);
  JsonObject LineObject(const char* name, const Call& c, int64_t wall_ms) const;
  void PublishView(const Call& c);
  void HandOverView();

  CommandLine command_line_;
  Settings settings_;
  int events_fd_;
  std::string root_;  // real path of the recording root
  std::string host_;
  int64_t begin_wall_ms_ = 0;
  std::unique_ptr<CallLog> log_;
  EventStream events_;
  std::unique_ptr<CardWatch> watch_;
  void* window_ = nullptr;
  int signal_fd_ = -1;
  bool cards_started_ = false;
  std::string start_failure_;

  std::vector<std::unique_ptr<Call>> calls_;  // per channel, service thread only
  struct ClosingFile {
    uint32_t channel;
    FinishJob job;
  };
  std::deque<ClosingFile> closing_;  // ended calls whose file is still open; service thread only
  uint32_t channels_ = 0;
  bool disk_full_ = false;
  std::string disk_full_reason_;
  int64_t next_disk_check_ms_ = 0, next_retention_ms_ = 0;
  uint64_t file_seq_ = 0;
  uint32_t next_report_ = 0;
  std::set<std::string> retention_kept_;  // day folders whose foreign entries were logged

  std::mutex finish_lock_;
  std::condition_variable finish_wake_, finish_idle_;
  std::deque<FinishJob> finish_jobs_;  // guarded by finish_lock_
  bool finish_stop_ = false;           // guarded by finish_lock_
  bool finishing_ = false;             // guarded by finish_lock_
  std::thread finisher_;

  // The lines as other threads see them. The service thread keeps its own
  // copy and hands it over only when the lock is free at once (else at the
  // next turn of its loop), so a reader that holds the lock, however slow or
  // low in priority, never holds the service thread up.
  std::vector<LineView> view_;  // service thread only
  bool view_dirty_ = false;     // service thread only: view_ not yet handed over
  mutable std::mutex view_lock_;
  std::vector<LineView> shared_view_;  // guarded by view_lock_

  // The web page (its own threads); started after the cards, stopped before them.
  WebServer web_{[this] { return Snapshot(); }};
};

}  // namespace cardrecord
