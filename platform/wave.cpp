// Wave devices: a queue of headers served by one thread per device, in front
// of one of three backends (ALSA, the real-time clock with a WAV file, none).
#include "platform/wave.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace plat {
namespace {

// ---- the device chosen by the environment ----

enum class Kind { kAlsa, kNone, kFile };

struct Choice {
  Kind kind = Kind::kAlsa;
  std::string name = "default";  // ALSA PCM name or WAV path
  double speed = 1.0;
};

Choice ChooseDevice() {
  Choice c;
  if (const char* v = std::getenv("CARDCORE_AUDIO")) {
    const std::string s = v;
    if (s == "none") {
      c.kind = Kind::kNone;
    } else if (s.rfind("alsa:", 0) == 0) {
      c.name = s.substr(5);
    } else if (s.rfind("file:", 0) == 0) {
      c.kind = Kind::kFile;
      c.name = s.substr(5);
    } else if (!s.empty()) {
      c.kind = Kind::kNone;  // an unknown choice must not open a real device by surprise
    }
  }
  if (const char* v = std::getenv("CARDCORE_AUDIO_SPEED")) {
    char* end = nullptr;
    const double f = std::strtod(v, &end);
    if (end != v && f > 0.0 && f <= 1000.0) c.speed = f;
  }
  return c;
}

// Waits until a monotonic deadline in slices, so that a raised abort flag ends the wait promptly.
bool WaitUntil(int64_t deadline_ns, const std::atomic<bool>& abort) {
  for (;;) {
    if (abort.load(std::memory_order_acquire)) return false;
    const int64_t now = QueryPerformanceCounter();
    if (now >= deadline_ns) return true;
    int64_t step = deadline_ns - now;
    if (step > 5000000) step = 5000000;
    timespec ts{0, static_cast<long>(step)};
    nanosleep(&ts, nullptr);
  }
}

// A schedule of one buffer every `period_ns`. A consumer that fell far behind
// (the machine stalled) starts again from now rather than rushing to catch up.
struct Schedule {
  int64_t period_ns = 20000000;
  int64_t due_ns = 0;
  void Restart() { due_ns = QueryPerformanceCounter(); }
  int64_t Next() {
    due_ns += period_ns;
    const int64_t now = QueryPerformanceCounter();
    if (now - due_ns > 10 * period_ns) due_ns = now;
    return due_ns;
  }
};

int64_t BufferTimeNs(const WaveFormat& f, uint32_t bytes) {
  return static_cast<int64_t>(bytes) * 1000000000 / f.nAvgBytesPerSec;
}

// ---- backends ----

class Backend {
 public:
  virtual ~Backend() = default;
  // Capture fills `bytes` bytes, playback consumes them; false when `abort` was raised.
  virtual bool Transfer(char* data, uint32_t bytes, const std::atomic<bool>& abort) = 0;
  virtual void Start() {}
  virtual void Stop() {}
};

// Input of the file: device: silence, one buffer per buffer time.
class ClockInput final : public Backend {
 public:
  ClockInput(const WaveFormat& f, double speed) : format_(f), speed_(speed) {}
  void Start() override { schedule_.Restart(); }
  bool Transfer(char* data, uint32_t bytes, const std::atomic<bool>& abort) override {
    schedule_.period_ns = static_cast<int64_t>(static_cast<double>(BufferTimeNs(format_, bytes)) / speed_);
    if (!WaitUntil(schedule_.Next(), abort)) return false;
    std::memset(data, 0, bytes);
    return true;
  }

 private:
  WaveFormat format_;
  double speed_;
  Schedule schedule_;
};

// Output of the file: device: a WAV file whose sizes are brought up to date
// after every buffer, so that a reader may open it at any moment.
class WavOutput final : public Backend {
 public:
  static std::unique_ptr<WavOutput> Create(const std::string& path, const WaveFormat& f) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::unique_ptr<WavOutput> w(new (std::nothrow) WavOutput(fd));
    if (!w) {
      close(fd);
      return nullptr;
    }
    if (!w->WriteHeader(f)) return nullptr;
    return w;
  }
  ~WavOutput() override { close(fd_); }
  bool Transfer(char* data, uint32_t bytes, const std::atomic<bool>&) override {
    if (PutAll(data, bytes, kHeaderSize + data_bytes_)) {
      data_bytes_ += bytes;
      UpdateSizes();
    }
    return true;
  }

 private:
  static constexpr uint32_t kHeaderSize = 44;
  explicit WavOutput(int fd) : fd_(fd) {}

  static void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  static void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  bool PutAll(const void* p, size_t n, off_t at) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      ssize_t w = pwrite(fd_, c, n, at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      c += w;
      n -= static_cast<size_t>(w);
      at += w;
    }
    return true;
  }
  bool WriteHeader(const WaveFormat& f) {
    uint8_t h[kHeaderSize];
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, f.wFormatTag);
    Put16(h + 22, f.nChannels);
    Put32(h + 24, f.nSamplesPerSec);
    Put32(h + 28, f.nAvgBytesPerSec);
    Put16(h + 32, f.nBlockAlign);
    Put16(h + 34, f.wBitsPerSample);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, 0);
    return PutAll(h, sizeof(h), 0);
  }
  void UpdateSizes() {
    uint8_t v[4];
    Put32(v, 36 + data_bytes_);
    PutAll(v, 4, 4);
    Put32(v, data_bytes_);
    PutAll(v, 4, 40);
  }

  int fd_;
  uint32_t data_bytes_ = 0;
};

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// An ALSA PCM in non-blocking mode, so that every wait is bounded and an abort
// is seen within 10 ms.
class AlsaPcm final : public Backend {
 public:
  static std::unique_ptr<AlsaPcm> Create(const std::string& name, bool capture, const WaveFormat& f) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                     SND_PCM_NONBLOCK) < 0) {
      return nullptr;
    }
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, f.nChannels,
                           f.nSamplesPerSec, 1, 100000) < 0) {
      snd_pcm_close(pcm);
      return nullptr;
    }
    std::unique_ptr<AlsaPcm> p(new (std::nothrow) AlsaPcm(pcm, capture, f));
    if (!p) snd_pcm_close(pcm);
    return p;
  }
  ~AlsaPcm() override { snd_pcm_close(pcm_); }

  void Start() override {
    if (capture_) {
      snd_pcm_prepare(pcm_);
      snd_pcm_start(pcm_);
      schedule_.Restart();
    }
  }
  void Stop() override {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

  bool Transfer(char* data, uint32_t bytes, const std::atomic<bool>& abort) override {
    const snd_pcm_uframes_t total = bytes / format_.nBlockAlign;
    snd_pcm_uframes_t done = 0;
    const int64_t t0 = QueryPerformanceCounter();
    while (done < total) {
      if (abort.load(std::memory_order_acquire)) return false;
      char* at = data + done * format_.nBlockAlign;
      const snd_pcm_sframes_t r =
          capture_ ? snd_pcm_readi(pcm_, at, total - done) : snd_pcm_writei(pcm_, at, total - done);
      if (r > 0) {
        done += static_cast<snd_pcm_uframes_t>(r);
      } else if (r == -EAGAIN || r == 0) {
        snd_pcm_wait(pcm_, 10);
      } else if (snd_pcm_recover(pcm_, static_cast<int>(r), 1) < 0) {
        // A lasting failure (device gone): deliver silence at the buffer rate.
        if (capture_) std::memset(at, 0, (total - done) * format_.nBlockAlign);
        if (!WaitUntil(QueryPerformanceCounter() + BufferTimeNs(format_, bytes), abort)) return false;
        break;
      } else if (capture_) {
        snd_pcm_start(pcm_);
      }
    }
    if (capture_) {
      // A device that hands out data without waiting (the null PCM) would
      // otherwise run as fast as the processor allows: hold it to real time.
      // A real device waits for its samples itself and is never held back.
      schedule_.period_ns = BufferTimeNs(format_, bytes);
      const int64_t due = schedule_.Next();
      if (QueryPerformanceCounter() - t0 < 1000000 && !WaitUntil(due, abort)) return false;
    }
    return true;
  }

 private:
  AlsaPcm(snd_pcm_t* pcm, bool capture, const WaveFormat& f) : pcm_(pcm), capture_(capture), format_(f) {}
  snd_pcm_t* pcm_;
  bool capture_;
  WaveFormat format_;
  Schedule schedule_;
};

bool FormatSupported(const WaveFormat* f) {
  return f != nullptr && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
         f->nSamplesPerSec == 8000 && f->wBitsPerSample == 16 && f->nBlockAlign == 2 * f->nChannels &&
         f->nAvgBytesPerSec == f->nSamplesPerSec * f->nBlockAlign;
}

}  // namespace

// ---- the device: a header queue and its thread ----

class WaveDevice {
 public:
  WaveDevice(bool input, std::unique_ptr<Backend> backend, MessageQueue* notify)
      : input_(input), backend_(std::move(backend)), notify_(notify) {}

  bool Launch() {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      return false;
    }
    return true;
  }

  int Prepare(WaveHdr* h) {
    if (h == nullptr || h->lpData == nullptr) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> hold(m_);
    h->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  int Unprepare(WaveHdr* h) {
    if (h == nullptr) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> hold(m_);
    if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    h->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
  }
  int Queue(WaveHdr* h) {
    if (h == nullptr || h->lpData == nullptr || h->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> hold(m_);
    if (!(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    h->dwBytesRecorded = 0;
    h->lpNext = nullptr;
    if (tail_) {
      tail_->lpNext = h;
    } else {
      head_ = h;
    }
    tail_ = h;
    cv_.notify_all();
    return MMSYSERR_NOERROR;
  }
  int Start() {
    std::lock_guard<std::mutex> hold(m_);
    if (!started_) {
      started_ = true;
      backend_->Start();
      cv_.notify_all();
    }
    return MMSYSERR_NOERROR;
  }
  int Reset() {
    std::unique_lock<std::mutex> hold(m_);
    started_ = false;
    resetting_ = true;
    abort_.store(true, std::memory_order_release);
    cv_.wait(hold, [this] { return !in_transfer_; });
    abort_.store(false, std::memory_order_release);
    backend_->Stop();
    while (WaveHdr* h = PopHead()) Finish(h);
    resetting_ = false;
    return MMSYSERR_NOERROR;
  }
  void Close() {
    Reset();
    {
      std::lock_guard<std::mutex> hold(m_);
      closing_ = true;
      abort_.store(true, std::memory_order_release);
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  WaveHdr* PopHead() {
    WaveHdr* h = head_;
    if (h) {
      head_ = h->lpNext;
      if (!head_) tail_ = nullptr;
      h->lpNext = nullptr;
    }
    return h;
  }
  void PushHead(WaveHdr* h) {
    h->lpNext = head_;
    head_ = h;
    if (!tail_) tail_ = h;
  }
  // Hands a header back to its owner. Called with m_ held; the header is not touched afterwards.
  void Finish(WaveHdr* h) {
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    notify_->Post(input_ ? MM_WIM_DATA : MM_WOM_DONE, reinterpret_cast<uintptr_t>(this),
                  reinterpret_cast<uintptr_t>(h));
  }

  void Run() {
    std::unique_lock<std::mutex> hold(m_);
    while (!closing_) {
      const bool ready = !resetting_ && (input_ ? started_ : head_ != nullptr);
      if (!ready) {
        cv_.wait(hold);
        continue;
      }
      // Input runs on while no buffer is queued; what it records then is lost.
      WaveHdr* h = PopHead();
      in_transfer_ = true;
      char* data = h ? h->lpData : scratch_;
      const uint32_t bytes = h ? h->dwBufferLength : static_cast<uint32_t>(sizeof(scratch_));
      hold.unlock();
      const bool ok = backend_->Transfer(data, bytes, abort_);
      hold.lock();
      in_transfer_ = false;
      if (h) {
        if (ok) {
          if (input_) h->dwBytesRecorded = bytes;
          Finish(h);
        } else {
          PushHead(h);  // interrupted: Reset or Close returns it
        }
      }
      cv_.notify_all();
    }
  }

  const bool input_;
  std::unique_ptr<Backend> backend_;
  MessageQueue* const notify_;
  std::mutex m_;
  std::condition_variable cv_;
  WaveHdr* head_ = nullptr;
  WaveHdr* tail_ = nullptr;
  bool in_transfer_ = false;  // the thread is inside the backend (without m_)
  bool resetting_ = false;    // Reset waits: start no new transfer
  bool started_ = false;
  bool closing_ = false;
  std::atomic<bool> abort_{false};
  char scratch_[640] = {};
  std::thread thread_;
};

namespace {

int Open(WaveDevice** out, const WaveFormat* format, MessageQueue* notify, bool input) {
  if (out == nullptr || notify == nullptr) return MMSYSERR_INVALPARAM;
  *out = nullptr;
  if (!FormatSupported(format)) return WAVERR_BADFORMAT;
  const Choice c = ChooseDevice();
  std::unique_ptr<Backend> backend;
  switch (c.kind) {
    case Kind::kNone:
      return MMSYSERR_NODRIVER;
    case Kind::kFile:
      if (input) {
        backend.reset(new (std::nothrow) ClockInput(*format, c.speed));
      } else {
        backend = WavOutput::Create(c.name, *format);
      }
      break;
    case Kind::kAlsa:
      backend = AlsaPcm::Create(c.name, input, *format);
      break;
  }
  if (!backend) return MMSYSERR_NODRIVER;
  std::unique_ptr<WaveDevice> dev(new (std::nothrow) WaveDevice(input, std::move(backend), notify));
  if (!dev) return MMSYSERR_NOMEM;
  if (!dev->Launch()) return MMSYSERR_NOMEM;
  *out = dev.release();
  return MMSYSERR_NOERROR;
}

// Resets the device, ends its thread and releases it.
int CloseDevice(WaveDevice* dev) {
  if (!dev) return MMSYSERR_INVALHANDLE;
  dev->Close();
  delete dev;
  return MMSYSERR_NOERROR;
}

}  // namespace

int WaveInOpen(HWaveIn* out, const WaveFormat* format, MessageQueue* notify) {
  return Open(out, format, notify, true);
}
int WaveInPrepareHeader(HWaveIn dev, WaveHdr* h) { return dev ? dev->Prepare(h) : MMSYSERR_INVALHANDLE; }
int WaveInUnprepareHeader(HWaveIn dev, WaveHdr* h) { return dev ? dev->Unprepare(h) : MMSYSERR_INVALHANDLE; }
int WaveInAddBuffer(HWaveIn dev, WaveHdr* h) { return dev ? dev->Queue(h) : MMSYSERR_INVALHANDLE; }
int WaveInStart(HWaveIn dev) { return dev ? dev->Start() : MMSYSERR_INVALHANDLE; }
int WaveInReset(HWaveIn dev) { return dev ? dev->Reset() : MMSYSERR_INVALHANDLE; }
int WaveInClose(HWaveIn dev) { return CloseDevice(dev); }

int WaveOutOpen(HWaveOut* out, const WaveFormat* format, MessageQueue* notify) {
  return Open(out, format, notify, false);
}
int WaveOutPrepareHeader(HWaveOut dev, WaveHdr* h) { return dev ? dev->Prepare(h) : MMSYSERR_INVALHANDLE; }
int WaveOutUnprepareHeader(HWaveOut dev, WaveHdr* h) { return dev ? dev->Unprepare(h) : MMSYSERR_INVALHANDLE; }
int WaveOutWrite(HWaveOut dev, WaveHdr* h) { return dev ? dev->Queue(h) : MMSYSERR_INVALHANDLE; }
int WaveOutReset(HWaveOut dev) { return dev ? dev->Reset() : MMSYSERR_INVALHANDLE; }
int WaveOutClose(HWaveOut dev) { return CloseDevice(dev); }

}  // namespace plat
