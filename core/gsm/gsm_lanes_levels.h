// Entry points of the vector levels of the lane encoder (one source file
// each, compiled for its instructions); used by gsm_lanes.cpp only.
//
// One pass encodes lanes base .. base + width - 1 from pcm [160][16] into
// params [76][16] (larc[8], then per subframe nc, bc, mc, xmaxc, xmc[13]).
#pragma once

#include <cstdint>

#include "core/gsm/gsm_lanes.h"

namespace cardcore::gsm {

inline constexpr int kParamRows = 8 + 4 * 17;

void EncodePassSse2(LaneState& st, const int16_t* pcm, int16_t* params, int base);    // width 8
void EncodePassAvx2(LaneState& st, const int16_t* pcm, int16_t* params, int base);    // width 16
void EncodePassAvx512(LaneState& st, const int16_t* pcm, int16_t* params, int base);  // width 16

}  // namespace cardcore::gsm
