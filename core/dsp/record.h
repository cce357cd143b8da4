// Delivery of one channel's RecordFrame to its record file and its tap.
//
// Thread: the pipeline thread. The channel's record_lock is held while the
// frame is delivered; OpenRecordFile/CloseRecordFile and the tap connection
// calls take the same lock to change the handle or the tap, so a frame goes
// wholly to the old file or tap, or not at all.
#pragma once

#include <cstdint>
#include <string>

#include "core/state/dsp_fields.h"
#include "platform/files.h"

namespace cardcore {

struct ChannelState;

// True when the channel's frames need encoding (a file is open or a tap is
// connected). A relaxed look without the lock: DeliverRecordFrame checks again.
bool RecordFrameWanted(const ChannelState& c);

// Queues the 34 bytes for the channel's open record file (a frame the file
// cannot take is counted as lost, never waited for) and feeds them to its
// tap, signalling the tap's event after every fourth record.
void DeliverRecordFrame(ChannelState& c, const uint8_t (&frame)[kRecordFrameSize]);

// Tap consumers: copies the packet last delivered into `destination` (the
// channel's tap area, kTapPacketSize bytes) to `out`, under the channel's
// lock, so a packet delivered meanwhile is never seen half written. A
// channel above 255 copies without the lock. Any thread.
void CopyTapPacket(uint32_t channel, const uint8_t* destination, uint8_t* out);

// Makes the open file `fd` the channel's record file (OpenRecordFile once it
// has created the file); a file open before is closed. Takes `fd` in every
// case; false when no writer could be started. `name` is for messages.
bool AttachRecordFile(uint32_t channel, plat::FileHandle fd, const std::string& name);

// Closes the record file of every channel (0..255), each complete up to its
// last frame; returns within about a second whatever the files do. Used by
// the session stop and start, so that no file outlives its session.
void CloseAllRecordFiles();

// Frames the channel's open record file has lost so far (its writes could not
// keep up or failed); 0 without a file.
uint64_t RecordFramesLost(uint32_t channel);
// Frames the pipeline has handed to the channel's open record file since it
// was opened (written, queued or lost); 0 without a file. Unlike the file's
// size it does not lag behind the file's writer thread.
uint64_t RecordFramesDelivered(uint32_t channel);

}  // namespace cardcore
