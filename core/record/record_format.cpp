// Record format and the implementations of the codec seam: our encoder
// (core/gsm) and libgsm's encoder and decoder.
#include "core/record/record_format.h"

#include <gsm.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/gsm/gsm_lanes.h"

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
  ::gsm get() const { return g_; }

 private:
  ::gsm g_;  // libgsm's handle type (cardcore::gsm is our encoder's namespace)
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

class LibgsmLaneEncoder final : public LaneFrameEncoder {
 public:
  bool ok() const {
    for (const auto& h : h_) {
      if (h.get() == nullptr) return false;
    }
    return true;
  }
  void encode(uint32_t lanes, const int16_t* const* pcm, uint8_t* const* frames) noexcept override {
    for (uint32_t i = 0; i < kMaxEncoderLanes; ++i) {
      if (lanes & (1u << i)) gsm_encode(h_[i].get(), const_cast<gsm_signal*>(pcm[i]), frames[i]);
    }
  }

 private:
  GsmHandle h_[kMaxEncoderLanes];
};

class OwnEncoder final : public FrameEncoder {
 public:
  OwnEncoder() { gsm::Reset(state_); }
  bool ok() const { return true; }
  void encode(const int16_t* pcm, uint8_t* frame) noexcept override { gsm::EncodeFrame(state_, pcm, frame); }

 private:
  gsm::EncoderState state_;
};

class OwnLaneEncoder final : public LaneFrameEncoder {
 public:
  OwnLaneEncoder() { gsm::ResetAllLanes(state_); }
  bool ok() const { return true; }
  void encode(uint32_t lanes, const int16_t* const* pcm, uint8_t* const* frames) noexcept override {
    gsm::EncodeLanes(state_, lanes, pcm, frames);
  }

 private:
  gsm::LaneState state_;
};
static_assert(kMaxEncoderLanes == gsm::kMaxLanes);

template <class T, class Base>
std::unique_ptr<Base> MakeChecked() {
  std::unique_ptr<T> p(new (std::nothrow) T);
  if (p == nullptr || !p->ok()) return nullptr;
  return p;
}

RecordEncoderKind EncoderFromSetting() {
  const char* v = std::getenv("CARDCORE_GSM_ENCODER");
  if (v == nullptr || *v == '\0' || std::strcmp(v, "own") == 0) return RecordEncoderKind::kOwn;
  if (std::strcmp(v, "libgsm") == 0) return RecordEncoderKind::kLibgsm;
  std::fprintf(stderr, "CARDCORE_GSM_ENCODER=%s is neither own nor libgsm; using own\n", v);
  return RecordEncoderKind::kOwn;
}

// -1: no choice made by SetRecordEncoder.
std::atomic<int> g_chosen_encoder{-1};

}  // namespace

RecordEncoderKind RecordEncoder() {
  const int chosen = g_chosen_encoder.load(std::memory_order_relaxed);
  if (chosen >= 0) return static_cast<RecordEncoderKind>(chosen);
  static const RecordEncoderKind from_setting = EncoderFromSetting();
  return from_setting;
}

void SetRecordEncoder(RecordEncoderKind kind) {
  g_chosen_encoder.store(static_cast<int>(kind), std::memory_order_relaxed);
}

std::unique_ptr<FrameEncoder> MakeFrameEncoder(RecordEncoderKind kind) {
  switch (kind) {
    case RecordEncoderKind::kOwn:
      return MakeChecked<OwnEncoder, FrameEncoder>();
    case RecordEncoderKind::kLibgsm:
      return MakeChecked<LibgsmEncoder, FrameEncoder>();
  }
  return nullptr;
}

std::unique_ptr<LaneFrameEncoder> MakeLaneFrameEncoder(RecordEncoderKind kind) {
  switch (kind) {
    case RecordEncoderKind::kOwn:
      return MakeChecked<OwnLaneEncoder, LaneFrameEncoder>();
    case RecordEncoderKind::kLibgsm:
      return MakeChecked<LibgsmLaneEncoder, LaneFrameEncoder>();
  }
  return nullptr;
}

std::unique_ptr<FrameDecoder> MakeFrameDecoder() { return MakeChecked<LibgsmDecoder, FrameDecoder>(); }

}  // namespace cardcore
