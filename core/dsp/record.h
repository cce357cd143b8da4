// Delivery of one channel's RecordFrame to its record file and its tap.
//
// Thread: the pipeline thread. The channel's record_lock is held while the
// frame is delivered; OpenRecordFile/CloseRecordFile and the tap connection
// calls take the same lock to change the handle or the tap, so a frame goes
// wholly to the old file or tap, or not at all.
#pragma once

#include <cstdint>

#include "core/dsp/dsp_fields.h"

namespace cardcore {

// True when the channel's frames need encoding (a file is open or a tap is
// connected). A relaxed look without the lock: DeliverRecordFrame checks again.
bool RecordFrameWanted(uint32_t channel);

// Writes the 34 bytes to the channel's open record file (a short or failed
// write is ignored) and feeds them to its tap, signalling the tap's event
// after every fourth record.
void DeliverRecordFrame(uint32_t channel, const uint8_t (&frame)[kRecordFrameSize]);

}  // namespace cardcore
