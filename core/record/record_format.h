// Record format: the 34-byte RecordFrame and the speech codec behind it.
//
// A record file is a headerless sequence of records; a monitor tap hands them
// on in packets of four; playback reads them back. One record is
//
//   bytes 0..32  one packed GSM 06.10 full-rate frame (20 ms, 160 samples);
//                its first byte carries the codec's signature 0xD in the
//                high nibble
//   byte  33     the line state when the frame was made: 0xFF on-hook,
//                0x00 off-hook
//
// Everything that builds, reads or codes records goes through this header;
// the codec library itself is reached only from record_format.cpp.
//
// Codec seam: a FrameEncoder turns 160 samples into one 33-byte frame and a
// FrameDecoder turns a frame back into 160 samples. Both keep the codec's
// running state between frames, so one object serves one stream (one line,
// one playback). Objects are made by MakeFrameEncoder/MakeFrameDecoder at
// the session start (the only allocation); encode and decode allocate nothing
// and take no lock. A LaneFrameEncoder encodes the lines of one card at once
// (the pipeline's form). Which implementation records are written with is
// chosen in one place, RecordEncoder().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace cardcore {

inline constexpr size_t kCodecFrameSamples = 160;   // samples per codec frame (20 ms at 8 kHz)
inline constexpr size_t kCodecFrameSize = 33;       // bytes of one packed GSM 06.10 frame
inline constexpr size_t kRecordStateOffset = kCodecFrameSize;  // the line-state byte
inline constexpr size_t kRecordFrameSize = kCodecFrameSize + 1; // 34
inline constexpr size_t kTapPacketSize = 4 * kRecordFrameSize;  // 136: one monitor tap packet
inline constexpr uint8_t kCodecSignature = 0xD;     // high nibble of a frame's first byte
inline constexpr uint8_t kRecordOnHook = 0xFF;      // line-state byte values
inline constexpr uint8_t kRecordOffHook = 0x00;
inline constexpr double kRecordSeconds = 0.020;     // audio time of one record

// True when the frame's first byte carries the codec's signature.
inline bool HasCodecSignature(const uint8_t* frame) { return (frame[0] >> 4) == kCodecSignature; }

// out := frame (33 bytes) followed by the line-state byte.
void BuildRecord(const uint8_t* frame, bool on_hook, uint8_t* out);

// One record read back.
struct RecordView {
  const uint8_t* frame = nullptr;  // the 33 codec bytes (points into the record)
  uint8_t state = 0;               // the line-state byte as stored
  bool on_hook = false;            // state == kRecordOnHook
  bool signed_frame = false;       // the frame carries the codec signature
};

// Reads one record of kRecordFrameSize bytes.
RecordView ParseRecord(const uint8_t* record);

// The frame encoder of one line.
class FrameEncoder {
 public:
  virtual ~FrameEncoder() = default;
  // frame := the codec frame of pcm[0..159]. Never fails.
  virtual void encode(const int16_t* pcm, uint8_t* frame) noexcept = 0;
};

// The frame decoder of one stream.
class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  // pcm[0..159] := the decoded frame; true. A frame without the codec
  // signature is refused: pcm := silence, the decoder's state is unchanged,
  // false.
  virtual bool decode(const uint8_t* frame, int16_t* pcm) noexcept = 0;
};

// The frame encoder of the lines of one card: lane i is the card's local
// line i (up to 16), each lane with its own running state.
class LaneFrameEncoder {
 public:
  virtual ~LaneFrameEncoder() = default;
  // For every lane whose bit is set in `lanes`: frames[lane] := the codec
  // frame of pcm[lane][0..159]. The other lanes' states stay as they are and
  // their pointers are not read. Never fails.
  virtual void encode(uint32_t lanes, const int16_t* const* pcm, uint8_t* const* frames) noexcept = 0;
};
inline constexpr uint32_t kMaxEncoderLanes = 16;

// The encoders records can be written with. Both give the same bytes.
enum class RecordEncoderKind {
  kOwn,     // our GSM 06.10 encoder (core/gsm), lanes at the CPU's vector level
  kLibgsm,  // libgsm's GSM 06.10 encoder, one line after the other
};

// The encoder the pipeline writes records with: libgsm when the environment
// setting CARDCORE_GSM_ENCODER is "libgsm", ours when it is unset or "own"
// (another value gives one line on standard error and ours). Read once.
RecordEncoderKind RecordEncoder();
// Chooses the encoder of the sessions started from now on (DataProcInitial
// makes the encoders), overriding the setting; for comparisons and tests.
void SetRecordEncoder(RecordEncoderKind kind);

// A fresh encoder of the given kind (nullptr when out of memory).
std::unique_ptr<FrameEncoder> MakeFrameEncoder(RecordEncoderKind kind = RecordEncoder());
std::unique_ptr<LaneFrameEncoder> MakeLaneFrameEncoder(RecordEncoderKind kind = RecordEncoder());
// A fresh GSM 06.10 decoder (nullptr when out of memory).
std::unique_ptr<FrameDecoder> MakeFrameDecoder();

}  // namespace cardcore
