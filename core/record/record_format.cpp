// Record format and the libgsm implementation of the codec seam.
#include "core/record/record_format.h"

#include <gsm.h>

#include <cstring>
#include <new>

namespace cardcore {

static_assert(sizeof(gsm_frame) == kCodecFrameSize, "libgsm packs a full-rate frame into 33 bytes");
static_assert(kRecordFrameSize == 34 && kTapPacketSize == 136);

void BuildRecord(const uint8_t* frame, bool on_hook, uint8_t* out) {
  std::memcpy(out, frame, kCodecFrameSize);
  out[kRecordStateOffset] = on_hook ? kRecordOnHook : kRecordOffHook;
}

RecordView ParseRecord(const uint8_t* record) {
  RecordView v;
  v.frame = record;
  v.state = record[kRecordStateOffset];
  v.on_hook = v.state == kRecordOnHook;
  v.signed_frame = HasCodecSignature(record);
  return v;
}

namespace {

// Owns one libgsm state (encoder and decoder states are the same type).
class GsmHandle {
 public:
  GsmHandle() : g_(gsm_create()) {}
  ~GsmHandle() {
    if (g_ != nullptr) gsm_destroy(g_);
  }
  GsmHandle(const GsmHandle&) = delete;
  GsmHandle& operator=(const GsmHandle&) = delete;
  gsm get() const { return g_; }

 private:
  gsm g_;
};

class LibgsmEncoder final : public FrameEncoder {
 public:
  bool ok() const { return h_.get() != nullptr; }
  void encode(const int16_t* pcm, uint8_t* frame) noexcept override {
    // libgsm only reads the signal; its prototype is not const-qualified.
    gsm_encode(h_.get(), const_cast<gsm_signal*>(pcm), frame);
  }

 private:
  GsmHandle h_;
};

class LibgsmDecoder final : public FrameDecoder {
 public:
  bool ok() const { return h_.get() != nullptr; }
  bool decode(const uint8_t* frame, int16_t* pcm) noexcept override {
    // libgsm checks the signature before it touches its state or the output.
    if (!HasCodecSignature(frame) || gsm_decode(h_.get(), const_cast<gsm_byte*>(frame), pcm) != 0) {
      std::memset(pcm, 0, kCodecFrameSamples * sizeof(int16_t));
      return false;
    }
    return true;
  }

 private:
  GsmHandle h_;
};

template <class T, class Base>
std::unique_ptr<Base> MakeChecked() {
  std::unique_ptr<T> p(new (std::nothrow) T);
  if (p == nullptr || !p->ok()) return nullptr;
  return p;
}

}  // namespace

std::unique_ptr<FrameEncoder> MakeFrameEncoder(RecordEncoderKind kind) {
  switch (kind) {
    case RecordEncoderKind::kLibgsm:
      return MakeChecked<LibgsmEncoder, FrameEncoder>();
  }
  return nullptr;
}

std::unique_ptr<FrameDecoder> MakeFrameDecoder() { return MakeChecked<LibgsmDecoder, FrameDecoder>(); }

}  // namespace cardcore
