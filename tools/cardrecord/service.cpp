#include "tools/cardrecord/service.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cardcore/cardcore.h"
#include "tools/cardrecord/clock.h"
#include "tools/cardrecord/log.h"
#include "tools/cardrecord/naming.h"
#include "tools/cardrecord/recording_file.h"
#include "tools/records/convert.h"

namespace cardrecord {

namespace {

constexpr int64_t kRingGapMs = 500;        // a ring burst ends after this long without a ring
constexpr int64_t kDiskCheckMs = 200;
constexpr int64_t kRetentionEveryMs = 3600 * 1000;
constexpr int64_t kResumeMarginBytes = 256 * 1024;  // free space above the minimum before recording resumes
constexpr int kStopBudgetMs = 2000;        // SIGTERM: every open call finished within this
constexpr int64_t kLateStartMs = 200;      // a recording that began later than this after the off-hook is logged

const char kDigitChars[] = "0123456789ABCD*#";

}  // namespace

// One line's current call. Service thread only.
struct Service::Call {
  uint32_t channel = 0, card = 0;
  bool active = false;
  bool incoming = false;
  bool off_hook = false;
  bool ringing = false;
  int64_t begin_wall = 0;
  std::optional<int64_t> first_ring_wall, answered_wall;
  uint32_t rings = 0;        // bursts before the answer, from the ring events
  bool ring_events = false;  // this call's bursts come from RING_START/RING_END
  int64_t last_ring_mono = 0;
  std::optional<int64_t> last_ring_end_wall;
  std::optional<int64_t> ended_wall;  // from the driver's last-call record
  std::string digits;
  // Caller-ID as far as it came.
  std::optional<std::string> cid_format, cid_status, cid_number, cid_name, cid_datetime;
  std::optional<std::string> cid_number_absent, cid_name_absent;
  // Recording.
  bool recording = false;     // the core writes temp_path now
  std::string temp_path;      // "" when the call has no file
  int64_t recording_began_wall = 0;
  std::string truncated;      // why the file does not cover the whole call
  std::string failed;         // why the call has no file at all
};

Service::Service(CommandLine command_line, Settings settings, int events_fd)
    : command_line_(std::move(command_line)), settings_(std::move(settings)), events_fd_(events_fd) {}

Service::~Service() {
  {
    std::lock_guard<std::mutex> g(finish_lock_);
    finish_stop_ = true;
  }
  finish_wake_.notify_all();
  if (finisher_.joinable()) finisher_.join();
  if (signal_fd_ >= 0) close(signal_fd_);
}

std::vector<LineView> Service::Snapshot() const {
  std::vector<LineView> lines;
  {
    std::lock_guard<std::mutex> g(view_lock_);
    lines = shared_view_;
  }
  // The level is read from the driver on the caller's thread (a read-out
  // call that any thread may make while the cards run).
  for (LineView& v : lines) {
    LineStatus st{};
    if (GetLineStatus(v.channel, &st)) v.voice_level = st.VoiceActiveValue;
  }
  return lines;
}

void Service::HandOverView() {
  std::unique_lock<std::mutex> g(view_lock_, std::try_to_lock);
  if (!g.owns_lock()) return;
  shared_view_ = view_;
  view_dirty_ = false;
}

void Service::PublishView(const Call& c) {
  if (c.channel >= view_.size()) return;
  view_dirty_ = true;
  LineView& v = view_[c.channel];
  v.in_call = c.active;
  v.off_hook = c.off_hook;
  v.ringing = c.ringing;
  v.recording = c.recording;
  v.number = c.cid_number.value_or(c.incoming ? "" : c.digits);
  HandOverView();
}

bool Service::Start() {
  // The root: made if missing, then used by its real path.
  std::string why;
  if (mkdir(settings_.root.c_str(), 0750) != 0 && errno != EEXIST) {
    return StartFailed("cannot make the recording root " + settings_.root + ": " + std::strerror(errno));
  }
  char real[PATH_MAX];
  if (realpath(settings_.root.c_str(), real) == nullptr) {
    return StartFailed("cannot use the recording root " + settings_.root + ": " + std::strerror(errno));
  }
  root_ = real;
  if (access(root_.c_str(), W_OK | X_OK) != 0) {
    return StartFailed("cannot write into the recording root " + root_ + ": " + std::strerror(errno));
  }
  host_ = settings_.host;
  if (host_.empty()) {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    host_ = name[0] ? name : "localhost";
  }
  log_ = CallLog::Open(settings_.DbUrl(), root_ + "/calls.sqlite", &why);
  if (!log_) return StartFailed(why);
  if (!events_.Open(settings_.events, events_fd_, &why)) return StartFailed(why);

  // Signals arrive through a descriptor polled with the card events (main()
  // blocked them before any thread started, so every thread inherits that).
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);

  finisher_ = std::thread([this] { Finisher(); });

  begin_wall_ms_ = WallNowMs();
  // The log's digits come from conversations: keep speech from inventing them.
  SetDtmfGuard(1);
  BeginCard(0, 0);
  cards_started_ = true;
  // The driver's start-up text (on standard error with the log) ends without a line feed.
  std::fputs("\n", stdout);
  std::fflush(stdout);
  char error_text[1024] = {};
  GetErrorText(error_text);
  const uint32_t cards = GetUsedCard();
  channels_ = GetTotalChannels();
  if (cards == 0 || channels_ == 0) {
    PollReports();  // the reasons the driver gave (a refused scenario, a missing library)
    return StartFailed(std::string("no card found") + (error_text[0] ? ": " : "") + error_text);
  }
  CR_INFO("%u cards, %u lines; recording into %s", cards, channels_, root_.c_str());
  for (uint32_t ch = 0; ch < channels_; ++ch) {
    auto c = std::make_unique<Call>();
    c->channel = ch;
    GetChannelCard(ch, &c->card, nullptr);
    calls_.push_back(std::move(c));
  }
  view_.resize(channels_);
  for (uint32_t ch = 0; ch < channels_; ++ch) {
    view_[ch].channel = ch;
    view_[ch].card = calls_[ch]->card;
  }
  {
    std::lock_guard<std::mutex> g(view_lock_);  // no reader yet: the web page starts later
    shared_view_ = view_;
  }
  window_ = CreateNotifyWindow();
  SetNotifyWindow(window_);
  SetCallEvents(1);
  PollReports();
  watch_ = std::make_unique<CardWatch>(cards, channels_, [this](uint32_t card, bool stalled, int64_t gap) {
    if (stalled) CR_WARN("card %u: no audio for %lld ms (stalled)", card, static_cast<long long>(gap));
    else CR_WARN("card %u: delivering again after %lld ms (restarted)", card, static_cast<long long>(gap));
    JsonObject o;
    o.Str("time", IsoTime(WallNowMs())).Str("event", stalled ? "card_stalled" : "card_resumed").Int("card", card);
    if (!stalled) o.Int("gap_ms", gap);
    events_.Write(o);
  });
  RunRetention();
  StartWeb();
  return true;
}

void Service::StartWeb() {
  // Any free port (0) stays the one taken before, so that a reload does not move the page.
  const int old_port = web_.running() ? web_.port() : 0;
  web_.Stop();
  if (!settings_.web) return;
  WebOptions o;
  o.address = settings_.web_address;
  o.port = settings_.web_port != 0 ? settings_.web_port : static_cast<uint32_t>(old_port);
  o.password_hash = settings_.web_password_hash;
  o.root = root_;
  o.db_url = settings_.DbUrl();
  o.start_at_ring = settings_.start_at == StartAt::kRing;
  std::string why;
  if (!web_.Start(o, &why)) {
    // The recording goes on without the page.
    CR_ERROR("%s", why.c_str());
    return;
  }
  const bool v6 = o.address.find(':') != std::string::npos;
  CR_INFO("web page on http://%s%s%s:%d/", v6 ? "[" : "", o.address.c_str(), v6 ? "]" : "", web_.port());
}

bool Service::StartFailed(const std::string& why) {
  CR_ERROR("%s", why.c_str());
  start_failure_ = why;
  return false;
}

int Service::Run(const std::function<void(const std::string&)>& started) {
  const bool ok = Start();
  if (started) started(ok ? std::string() : start_failure_);
  if (ok) {
    bool running = true;
    while (running) {
      pollfd fds[2] = {{GetNotifyFd(window_), POLLIN, 0}, {signal_fd_, POLLIN, 0}};
      poll(fds, 2, 50);
      CardMessage m{};
      // The files of calls that ended are closed one at a time between the
      // events: a close waits for the file's writer thread, and a recording
      // that begins meanwhile must not wait behind a row of them.
      do {
        while (GetNotifyMessage(window_, &m, 0) == 1) HandleMessage(m.message, m.wParam, m.lParam);
      } while (CloseOneEnded());
      signalfd_siginfo si{};
      while (read(signal_fd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if (si.ssi_signo == SIGHUP) {
          Reload();
        } else {
          CR_INFO("%s: finishing open calls", strsignal(static_cast<int>(si.ssi_signo)));
          running = false;
        }
      }
      if (running) Housekeep();
      if (view_dirty_) HandOverView();
    }
  }
  while (CloseOneEnded()) {
  }
  Stop();
  return ok ? 0 : 1;
}

void Service::Stop() {
  const int64_t start = MonoNowMs();
  const int64_t now = WallNowMs();
  // The web page ends its downloads while the open calls are finished; it is
  // gone before the cards, whose lines it shows.
  web_.BeginStop();
  for (auto& c : calls_)
    if (c->active) EndCall(*c, now, "the service stopped during the call");
  watch_.reset();
  web_.Stop();
  if (window_ != nullptr) {
    SetNotifyWindow(nullptr);
    DestroyNotifyWindow(window_);
    window_ = nullptr;
  }
  if (cards_started_) EndCard();
  cards_started_ = false;
  {
    std::unique_lock<std::mutex> g(finish_lock_);
    finish_idle_.wait(g, [&] { return finish_jobs_.empty() && !finishing_; });
  }
  if (log_) {
    const int left = static_cast<int>(kStopBudgetMs - (MonoNowMs() - start));
    if (!log_->Flush(left > 100 ? left : 100)) {
      CR_WARN("%lld rows of the call log not yet delivered; they are kept in the local queue and sent at the next start",
              static_cast<long long>(log_->Pending()));
    }
  }
  log_.reset();
}

Service::Call& Service::CallOf(uint32_t channel) { return *calls_[channel]; }

JsonObject Service::LineObject(const char* name, const Call& c, int64_t wall_ms) const {
  JsonObject o;
  o.Str("time", IsoTime(wall_ms)).Str("event", name).Int("line", c.channel).Int("card", c.card);
  return o;
}

void Service::TakeCallerId(Call& c) {
  CallerId id{};
  if (!GetCallerId(c.channel, &id) || id.format == CARDCORE_CID_NONE) return;
  SetCallerId(c, id);
}

void Service::SetCallerId(Call& c, const CallerId& id) {
  static const char* const kFormats[] = {nullptr, "sdmf", "mdmf", "dtmf"};
  static const char* const kStatus[] = {"ok", "incomplete", "bad_checksum", "malformed"};
  auto text = [](const char* field) -> std::optional<std::string> {
    if (field[0] == '\0') return std::nullopt;
    return std::string(field);
  };
  auto absent = [](char a) -> std::optional<std::string> {
    if (a != 'O' && a != 'P') return std::nullopt;
    return std::string(1, a);
  };
  c.cid_format = id.format <= 3 && kFormats[id.format] ? std::optional<std::string>(kFormats[id.format]) : std::nullopt;
  c.cid_status = id.status <= 3 ? std::optional<std::string>(kStatus[id.status]) : std::nullopt;
  c.cid_number = text(id.number);
  c.cid_name = text(id.name);
  c.cid_datetime = text(id.datetime);
  c.cid_number_absent = absent(id.number_absent);
  c.cid_name_absent = absent(id.name_absent);
}

void Service::RingBurst(Call& c, int64_t now, bool from_ring_events) {
  if (!c.active) BeginCall(c, true, now);
  if (from_ring_events && !c.ring_events) {
    // The driver reports bursts itself: its count replaces the one made
    // from the per-tick ring events of an older card.
    c.ring_events = true;
    c.rings = 0;
  }
  c.ringing = true;
  if (!c.first_ring_wall) c.first_ring_wall = now;
  if (!c.off_hook) ++c.rings;
  events_.Write(LineObject("ring_start", c, now));
  if (settings_.start_at == StartAt::kRing && !c.recording && c.temp_path.empty()) StartRecording(c);
}

void Service::HandleMessage(uint32_t message, uint32_t channel, uint32_t param) {
  if (channel >= channels_ || !settings_.Records(channel)) return;
  Call& c = CallOf(channel);
  const int64_t now = WallNowMs();
  switch (message) {
    case CARDCORE_EVT_RING: {
      // Older cards post this every 20 ms while the line rings: a burst is a
      // run of them without a gap of kRingGapMs. Used only while the driver
      // posts no RING_START for the call.
      const int64_t mono = MonoNowMs();
      const bool new_burst = !c.active || !c.ringing || mono - c.last_ring_mono > kRingGapMs;
      if (new_burst && !c.ring_events) RingBurst(c, now, false);
      c.last_ring_mono = mono;
      break;
    }
    case CARDCORE_EVT_RING_START:
      RingBurst(c, now, true);
      c.last_ring_mono = MonoNowMs();
      break;
    case CARDCORE_EVT_RING_END:
      if (!c.active) break;
      c.ringing = false;
      c.last_ring_mono = MonoNowMs();
      c.last_ring_end_wall = now;
      events_.Write(LineObject("ring_end", c, now).Int("rings", param));
      break;
    case CARDCORE_EVT_CALLER_ID: {
      // Caller-ID sent before the first ring begins the call it belongs to.
      if (!c.active) {
        BeginCall(c, true, now);
        c.last_ring_mono = MonoNowMs();
      }
      TakeCallerId(c);
      JsonObject o = LineObject("caller_id", c, now);
      o.Opt("format", c.cid_format).Opt("status", c.cid_status).Opt("number", c.cid_number)
          .Opt("name", c.cid_name).Opt("datetime", c.cid_datetime).Opt("number_absent", c.cid_number_absent)
          .Opt("name_absent", c.cid_name_absent);
      events_.Write(o);
      break;
    }
    case CARDCORE_EVT_DTMF_DIGIT:
      if (param < 16 && c.active && c.off_hook) {
        c.digits += kDigitChars[param];
        events_.Write(LineObject("digit", c, now).Str("digit", std::string(1, kDigitChars[param])));
      }
      break;
    case CARDCORE_EVT_OFF_HOOK:
      events_.Write(LineObject("off_hook", c, now));
      if (!c.active) BeginCall(c, false, now);
      c.off_hook = true;
      c.ringing = false;
      if (!c.answered_wall) c.answered_wall = now;
      if (!c.recording && c.temp_path.empty() && c.failed.empty()) StartRecording(c);
      break;
    case CARDCORE_EVT_ON_HOOK:
      events_.Write(LineObject("on_hook", c, now));
      if (c.active && c.off_hook) {
        TakeLastCall(c);
        EndCall(c, c.ended_wall.value_or(now), nullptr, true);
      }
      c.off_hook = false;
      break;
    default:
      break;
  }
  PublishView(c);
}

void Service::TakeLastCall(Call& c) {
  // The driver's record of the call that just ended: its own times (ms since
  // BeginCard), ring count, caller-ID and digits. Ours stand where it has none.
  CallSummary sum{};
  if (!GetLastCall(c.channel, &sum) || sum.on_hook_ms == 0 || sum.off_hook_ms == 0) return;
  auto wall = [&](uint32_t ms) { return begin_wall_ms_ + static_cast<int64_t>(ms); };
  // A summary from an earlier call (events lost) is not this call's.
  if (c.answered_wall && std::llabs(wall(sum.off_hook_ms) - *c.answered_wall) > 2000) return;
  // The start of the call is missing from a recording that began late (the
  // service thread was held up, e.g. by closing another call's file).
  const int64_t late = c.recording_began_wall - wall(sum.off_hook_ms);
  if (c.recording && late > kLateStartMs)
    CR_WARN("line %u: recording began %lld ms after the off-hook", c.channel, static_cast<long long>(late));
  c.answered_wall = wall(sum.off_hook_ms);
  c.ended_wall = wall(sum.on_hook_ms);
  if (sum.first_ring_ms != 0) c.first_ring_wall = wall(sum.first_ring_ms);
  if (c.incoming || sum.ring_count > 0) c.rings = sum.ring_count;
  if (sum.caller_id.format != CARDCORE_CID_NONE) SetCallerId(c, sum.caller_id);
  std::string digits;
  for (uint32_t i = 0; i < sum.digit_count && i < sizeof sum.digits; ++i)
    if (sum.digits[i] < 16) digits += kDigitChars[sum.digits[i]];
  if (!digits.empty()) c.digits = digits;
}

void Service::PollReports() {
  CardReport reports[16];
  for (;;) {
    const uint32_t n = GetCardReports(next_report_, reports, 16);
    for (uint32_t i = 0; i < n; ++i) {
      const CardReport& r = reports[i];
      next_report_ = r.seq + 1;
      const bool fault = r.code == CARDCORE_REPORT_WATCHDOG_RESTART;
      if (r.card >= 0) Log(fault ? Level::kWarning : Level::kInfo, "card %d: %s", r.card, r.text);
      else Log(fault ? Level::kWarning : Level::kInfo, "%s", r.text);
      if (fault) {
        JsonObject o;
        o.Str("time", IsoTime(begin_wall_ms_ + r.at_ms)).Str("event", "card_restarted").Int("card", r.card)
            .Str("reason", std::string(r.text));
        events_.Write(o);
      }
    }
    if (n < 16) break;
  }
}

void Service::BeginCall(Call& c, bool incoming, int64_t wall_ms) {
  const uint32_t channel = c.channel, card = c.card;
  c = Call{};
  c.channel = channel;
  c.card = card;
  c.active = true;
  c.incoming = incoming;
  c.begin_wall = wall_ms;
  events_.Write(LineObject("call_begun", c, wall_ms).Str("direction", incoming ? "in" : "out"));
  CR_DEBUG("line %u: %s call begins", channel, incoming ? "incoming" : "outgoing");
}

void Service::StartRecording(Call& c) {
  if (disk_full_) {
    if (c.failed.empty()) c.failed = disk_full_reason_ + "; not recorded";
    return;
  }
  const int64_t start = c.first_ring_wall.value_or(c.answered_wall.value_or(c.begin_wall));
  const std::string day = DayName(start);
  std::string why;
  if (!MakeDayFolder(root_, day, &why)) {
    CR_ERROR("line %u: %s", c.channel, why.c_str());
    c.failed = why;
    return;
  }
  // The file of the line's last call is closed first (else closing it later would close this one).
  CloseEndedOn(c.channel);
  const std::string temp = root_ + "/" + TempFileName(start, c.channel, ++file_seq_);
  if (!CreateExclusive(temp, &why) || !OpenRecordFile(c.channel, temp.c_str())) {
    if (why.empty()) why = "the driver cannot open " + temp;
    CR_ERROR("line %u: %s", c.channel, why.c_str());
    c.failed = why;
    unlink(temp.c_str());
    return;
  }
  c.recording = true;
  c.temp_path = temp;
  c.recording_began_wall = WallNowMs();
  c.failed.clear();
  if (c.answered_wall && c.recording_began_wall - *c.answered_wall > 1000 && c.truncated.empty())
    c.truncated = "recording began " + std::to_string(c.recording_began_wall - *c.answered_wall) +
                  " ms after the answer (disk full before)";
}

void Service::StopRecording(Call& c, const std::string& truncate_reason) {
  if (!c.recording) return;
  CloseRecordFile(c.channel);
  c.recording = false;
  if (!truncate_reason.empty() && c.truncated.empty()) c.truncated = truncate_reason;
}

void Service::EndCall(Call& c, int64_t wall_ms, const char* stop_reason, bool close_later) {
  const bool close_now = !close_later || !c.recording;
  if (close_now) StopRecording(c, stop_reason ? stop_reason : "");
  c.recording = false;
  FinishJob job;
  CallRow& r = job.row;
  r.host = host_;
  r.card = c.card;
  r.line = c.channel;
  r.direction = c.incoming ? "in" : "out";
  if (c.first_ring_wall) r.first_ring = IsoTime(*c.first_ring_wall);
  if (c.answered_wall) {
    r.answered = IsoTime(*c.answered_wall);
    r.duration_ms = wall_ms - *c.answered_wall;
  }
  r.ended = IsoTime(wall_ms);
  r.rings = c.rings;
  r.cid_format = c.cid_format;
  r.cid_status = c.cid_status;
  r.cid_number = c.cid_number;
  r.cid_name = c.cid_name;
  r.cid_datetime = c.cid_datetime;
  r.cid_number_absent = c.cid_number_absent;
  r.cid_name_absent = c.cid_name_absent;
  if (!c.digits.empty()) r.digits = c.digits;
  r.state = "complete";
  if (!c.failed.empty()) {
    r.state = "failed";
    r.reason = c.failed;
  } else if (!c.truncated.empty()) {
    r.state = "truncated";
    r.reason = c.truncated;
  }
  if (!c.temp_path.empty()) {
    job.temp = c.temp_path;
    job.wav = settings_.format == Format::kWav;
    const int64_t start = c.first_ring_wall.value_or(c.answered_wall.value_or(c.begin_wall));
    const std::string number =
        FileNumber(c.cid_number.value_or(c.incoming ? "" : c.digits), c.cid_number_absent.value_or("\0")[0]);
    job.final_rel = CallFileName(start, c.channel, number, job.wav ? "wav" : "rec");
  }
  c.active = false;
  c.ringing = false;
  c.temp_path.clear();
  PublishView(c);
  if (close_now) Hand(std::move(job));
  else closing_.push_back({c.channel, std::move(job)});
}

void Service::Hand(FinishJob job) {
  {
    std::lock_guard<std::mutex> g(finish_lock_);
    finish_jobs_.push_back(std::move(job));
  }
  finish_wake_.notify_all();
}

bool Service::CloseOneEnded() {
  if (closing_.empty()) return false;
  ClosingFile f = std::move(closing_.front());
  closing_.pop_front();
  CloseRecordFile(f.channel);
  Hand(std::move(f.job));
  return true;
}

void Service::CloseEndedOn(uint32_t channel) {
  for (auto it = closing_.begin(); it != closing_.end(); ++it) {
    if (it->channel != channel) continue;
    CloseRecordFile(channel);
    Hand(std::move(it->job));
    closing_.erase(it);
    return;
  }
}

void Service::Finisher() {
  std::unique_lock<std::mutex> g(finish_lock_);
  for (;;) {
    finish_wake_.wait(g, [&] { return finish_stop_ || !finish_jobs_.empty(); });
    if (finish_jobs_.empty()) {
      if (finish_stop_) return;
      continue;
    }
    FinishJob job = std::move(finish_jobs_.front());
    finish_jobs_.pop_front();
    finishing_ = true;
    g.unlock();
    Finish(job);
    g.lock();
    finishing_ = false;
    if (finish_jobs_.empty()) finish_idle_.notify_all();
  }
}

void Service::Finish(FinishJob& job) {
  CallRow& r = job.row;
  auto fail = [&](const std::string& why) {
    CR_ERROR("line %u: %s", r.line, why.c_str());
    if (r.state == "complete") r.state = "truncated";
    if (!r.reason) r.reason = why;
  };
  if (!job.temp.empty()) {
    std::string why;
    const int64_t records = TrimToRecords(job.temp, &why);
    if (records < 0) {
      fail(why);
    } else {
      std::string rel = FreeName(root_, job.final_rel);
      std::string final_path = root_ + "/" + rel;
      bool ok;
      if (job.wav) {
        ok = records::ConvertRecordFileToWav(job.temp, final_path, &why);
        if (ok) {
          unlink(job.temp.c_str());
        } else {
          // The records are kept under the record name, so nothing is lost.
          unlink(final_path.c_str());
          fail("WAV conversion failed (" + why + "); the record file is kept");
          rel = FreeName(root_, rel.substr(0, rel.size() - 3) + "rec");
          final_path = root_ + "/" + rel;
          ok = RenameNoReplace(job.temp, final_path, &why);
        }
      } else {
        ok = RenameNoReplace(job.temp, final_path, &why);
      }
      if (ok) {
        r.file = rel;
        r.bytes = FileSize(final_path);
      } else {
        fail(why);
        r.state = "failed";
      }
    }
  }
  CR_INFO("line %u: %s call %s, %s%s%s", r.line, r.direction == "in" ? "incoming" : "outgoing",
          r.state.c_str(), r.file ? r.file->c_str() : "no file", r.reason ? ": " : "",
          r.reason ? r.reason->c_str() : "");
  JsonObject o;
  o.Str("time", r.ended.value_or(IsoTime(WallNowMs()))).Str("event", "call_ended");
  AddCallFields(&o, r);
  events_.Write(o);
  log_->Add(std::move(r));
}

void Service::Housekeep() {
  const int64_t mono = MonoNowMs();
  const int64_t now = WallNowMs();
  for (auto& cp : calls_) {
    Call& c = *cp;
    if (!c.active || c.off_hook) continue;
    if (c.ringing && !c.ring_events && mono - c.last_ring_mono > kRingGapMs) {
      c.ringing = false;
      c.last_ring_end_wall = now;
      events_.Write(LineObject("ring_end", c, now).Int("rings", c.rings));
      PublishView(c);
    }
    // Rang and nobody answered: the call ends once the ringing has stopped for good.
    if (mono - c.last_ring_mono > settings_.missed_call_ms) EndCall(c, c.last_ring_end_wall.value_or(now), nullptr);
  }
  if (mono >= next_disk_check_ms_) {
    next_disk_check_ms_ = mono + kDiskCheckMs;
    CheckDisk();
    PollReports();
  }
  if (settings_.retention_days > 0 && mono >= next_retention_ms_) RunRetention();
}

void Service::CheckDisk() {
  struct statvfs vfs {};
  if (statvfs(root_.c_str(), &vfs) != 0) return;
  const uint64_t free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  const uint64_t minimum = settings_.min_free_mb * 1024 * 1024;
  // A file whose size is no longer whole records had a write cut short: the
  // disk is full even if statvfs still shows a few bytes.
  bool cut = false;
  for (auto& c : calls_)
    if (c->recording) {
      const int64_t size = FileSize(c->temp_path);
      if (size >= 0 && size % kRecordBytes != 0) cut = true;
    }
  const uint64_t block = vfs.f_frsize;
  const bool full = free_bytes <= minimum || free_bytes < 2 * block || cut;
  // Recording resumes only with some room above the minimum, so that it does
  // not stop and start with every block freed: 256 KiB, less on a small disk.
  const uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * block;
  const uint64_t margin = std::max<uint64_t>(2 * block, std::min<uint64_t>(kResumeMarginBytes, total / 8));
  if (full && !disk_full_) {
    disk_full_ = true;
    disk_full_reason_ = "disk full: " + std::to_string(free_bytes / 1024) + " KiB free on " + root_ +
                        " (minimum " + std::to_string(settings_.min_free_mb) + " MiB)";
    CR_ERROR("%s; recording stops until space returns, the call log goes on", disk_full_reason_.c_str());
    for (auto& c : calls_)
      if (c->recording) StopRecording(*c, disk_full_reason_);
  } else if (disk_full_ && !cut && free_bytes > minimum + margin) {
    disk_full_ = false;
    CR_INFO("space on %s again (%llu KiB free): recording resumes", root_.c_str(),
            static_cast<unsigned long long>(free_bytes / 1024));
    // Calls that are still going on and never had a file start one now.
    for (auto& c : calls_)
      if (c->active && c->off_hook && c->temp_path.empty()) {
        c->failed.clear();
        StartRecording(*c);
      }
  }
}

void Service::RunRetention() {
  next_retention_ms_ = MonoNowMs() + kRetentionEveryMs;
  if (settings_.retention_days == 0) return;
  // Day folders are named by their UTC date: a folder whose whole day lies
  // before the limit is emptied of the files this service wrote (recordings,
  // and recordings left unfinished by a crash) and removed once empty.
  // Anything else put there stays, and so does its folder.
  const int64_t limit = WallNowMs() - static_cast<int64_t>(settings_.retention_days) * 86400 * 1000;
  const std::string oldest_kept = DayName(limit);
  DIR* d = opendir(root_.c_str());
  if (d == nullptr) return;
  std::vector<std::string> days;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() == 10 && name[4] == '-' && name[7] == '-' && name < oldest_kept) days.push_back(name);
  }
  closedir(d);
  for (const std::string& day : days) {
    const std::string dir = root_ + "/" + day;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    DIR* dd = opendir(dir.c_str());
    if (dd == nullptr) continue;
    int removed = 0, kept = 0;
    while (dirent* e = readdir(dd)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      bool in_progress = false;
      if (!IsServiceFileName(name, &in_progress) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ++kept;
        continue;
      }
      if (unlink(path.c_str()) == 0) {
        ++removed;
        if (!in_progress) log_->MarkPurged(host_, day + "/" + name);
      }
    }
    closedir(dd);
    if (kept == 0) rmdir(dir.c_str());
    if (removed > 0 || kept == 0)
      CR_INFO("retention: removed %d recordings of %s (older than %u days)", removed, day.c_str(),
              settings_.retention_days);
    // Said once per folder, not at every hourly pass.
    if (kept > 0 && retention_kept_.insert(day).second)
      CR_WARN("retention: %s keeps %d entries that this service did not write; they and the folder are left alone",
              dir.c_str(), kept);
  }
}

void Service::Reload() {
  Settings fresh;
  std::string why;
  if (!LoadSettings(command_line_, &fresh, &why)) {
    CR_ERROR("settings not reloaded: %s", why.c_str());
    return;
  }
  if (fresh.root != settings_.root || fresh.DbUrl() != settings_.DbUrl() || fresh.host != settings_.host)
    CR_WARN("settings reloaded; a new root, database or host name takes effect at the next start");
  if (fresh.events != settings_.events && !events_.Open(fresh.events, events_fd_, &why)) CR_ERROR("%s", why.c_str());
  fresh.root = settings_.root;
  fresh.db = settings_.db;
  fresh.host = settings_.host;
  SetLogLevel(fresh.log_level);
  const bool web_changed = fresh.web != settings_.web || fresh.web_address != settings_.web_address ||
                           fresh.web_port != settings_.web_port ||
                           fresh.web_password_hash != settings_.web_password_hash || fresh.start_at != settings_.start_at;
  settings_ = std::move(fresh);
  CR_INFO("settings reloaded");
  // A new password, port or address: the page starts afresh (sessions end).
  if (web_changed) StartWeb();
  if (settings_.retention_days > 0) RunRetention();
}

}  // namespace cardrecord
