// GSM 06.10 full-rate encoder, one line at a time.
//
// The stages, in the order of one frame:
//   1. pre-processing: downscaling to 13 bits, offset compensation (a
//      high-pass filter with a 31-bit recursive part), pre-emphasis;
//   2. LPC analysis: autocorrelation of the frame (scaled so that the sums
//      cannot overflow, the signal scaled back afterwards), reflection
//      coefficients by the Schur recursion, log-area ratios, quantisation;
//   3. short-term analysis filtering with the decoded ratios, interpolated
//      between the previous and the current frame over the first 40 samples;
//   4. per 40-sample subframe: long-term prediction (lag 40..120 by the
//      largest cross-correlation with the reconstructed residual, gain by
//      decision levels), RPE weighting filter, grid selection, APCM
//      quantisation of the 13 pulses and their inverse, which rebuilds the
//      residual for the next subframes' lag search;
//   5. packing of the 76 parameters into 33 bytes.
#include <cstring>

#include "core/gsm/gsm_arith.h"
#include "core/gsm/gsm_encoder.h"
#include "core/gsm/gsm_tables.h"

namespace cardcore::gsm {

namespace {

void Preprocess(EncoderState& st, const int16_t* in, int16_t* out) {
  int16_t z1 = st.z1;
  int32_t z2 = st.z2;
  int16_t mp = st.mp;
  for (size_t k = 0; k < kSamples; ++k) {
    const int16_t so = static_cast<int16_t>((in[k] >> 3) * 4);  // 13-bit sample, low 2 bits clear
    const int16_t s1 = static_cast<int16_t>(so - z1);           // |s1| < 32768: both in 15 bits
    z1 = so;
    // z2 = s1 * 2^15 + z2 * 32735 / 32768, the product split into a
    // high word (times 32735 exactly) and a low 15-bit part (rounded).
    const int16_t msp = Trunc16(z2 >> 15);
    const int16_t lsp = Trunc16(z2 - (int32_t{msp} << 15));
    const int32_t s2 = (int32_t{s1} << 15) + MultR(lsp, kOffsetPole);
    z2 = LAdd(msp * int32_t{kOffsetPole}, s2);
    const int32_t rounded = LAdd(z2, 16384);
    const int16_t emphasis = MultR(mp, kPreemphasis);
    mp = Trunc16(rounded >> 15);
    out[k] = Add(mp, emphasis);
  }
  st.z1 = z1;
  st.z2 = z2;
  st.mp = mp;
}

// acf[0..8] of s; s is scaled down for the sums and back up afterwards
// (losing the bits the scaling dropped, as the codec does).
void Autocorrelation(int16_t* s, int32_t* acf) {
  int16_t smax = 0;
  for (size_t k = 0; k < kSamples; ++k) {
    const int16_t a = Abs(s[k]);
    if (a > smax) smax = a;
  }
  const int scale = smax == 0 ? 0 : 4 - Norm(int32_t{smax} << 16);
  if (scale > 0) {
    const int16_t factor = static_cast<int16_t>(16384 >> (scale - 1));
    for (size_t k = 0; k < kSamples; ++k) s[k] = MultR(s[k], factor);
  }
  for (size_t k = 0; k <= 8; ++k) {
    int32_t sum = 0;  // at most 160 * 2^22 after the scaling: no overflow
    for (size_t i = k; i < kSamples; ++i) sum += int32_t{s[i]} * s[i - k];
    acf[k] = sum * 2;
  }
  if (scale > 0) {
    for (size_t k = 0; k < kSamples; ++k) s[k] = Trunc16(int32_t{s[k]} << scale);
  }
}

// Reflection coefficients r[0..7] by the Schur recursion.
void Reflection(const int32_t* acf, int16_t* r) {
  if (acf[0] == 0) {
    for (int i = 0; i < 8; ++i) r[i] = 0;
    return;
  }
  const int shift = Norm(acf[0]);
  int16_t p[9];
  int16_t k[9];
  for (int i = 0; i <= 8; ++i) p[i] = Trunc16((int64_t{acf[i]} << shift) >> 16);
  for (int i = 1; i <= 7; ++i) k[i] = p[i];
  for (int n = 1; n <= 8; ++n) {
    const int16_t num = Abs(p[1]);
    if (p[0] < num) {
      for (int i = n; i <= 8; ++i) r[i - 1] = 0;
      return;
    }
    int16_t rn = Div(num, p[0]);
    if (p[1] > 0) rn = static_cast<int16_t>(-rn);
    r[n - 1] = rn;
    if (n == 8) return;
    p[0] = Add(p[0], MultR(p[1], rn));
    for (int m = 1; m <= 8 - n; ++m) {
      const int16_t pm1 = p[m + 1];
      p[m] = Add(pm1, MultR(k[m], rn));
      k[m] = Add(k[m], MultR(pm1, rn));
    }
  }
}

// Reflection coefficients -> log-area ratios -> coded ratios (in place).
void CodeLars(int16_t* v) {
  for (int i = 0; i < 8; ++i) {
    int16_t t = Abs(v[i]);
    if (t < 22118) {
      t = static_cast<int16_t>(t >> 1);
    } else if (t < 31130) {
      t = static_cast<int16_t>(t - 11059);
    } else {
      t = static_cast<int16_t>((t - 26112) << 2);
    }
    const int16_t lar = v[i] < 0 ? static_cast<int16_t>(-t) : t;
    int16_t c = Mult(kLarA[i], lar);
    c = Add(c, kLarB[i]);
    c = Add(c, 256);
    c = static_cast<int16_t>(c >> 9);
    v[i] = static_cast<int16_t>(c > kLarMac[i] ? kLarMac[i] - kLarMic[i] : (c < kLarMic[i] ? 0 : c - kLarMic[i]));
  }
}

void DecodeLars(const int16_t* larc, int16_t* larpp) {
  for (int i = 0; i < 8; ++i) {
    int16_t t = static_cast<int16_t>(Add(larc[i], kLarMic[i]) * 1024);
    t = Sub(t, kLarB[i] * 2);
    t = MultR(kLarInvA[i], t);
    larpp[i] = Add(t, t);
  }
}

// Log-area ratio -> reflection coefficient.
int16_t LarToRp(int16_t lar) {
  const int16_t t = Abs(lar);
  const int16_t r = t < 11059 ? static_cast<int16_t>(t * 2)
                              : (t < 20070 ? static_cast<int16_t>(t + 11059) : Add(t >> 2, 26112));
  return lar < 0 ? static_cast<int16_t>(-r) : r;
}

// Ratios for run j of the frame: a mix of the previous frame's (a) and the
// current frame's (b) decoded ratios.
int16_t Interpolate(int run, int16_t a, int16_t b) {
  switch (run) {
    case 0: return Add(Add(a >> 2, b >> 2), a >> 1);
    case 1: return Add(a >> 1, b >> 1);
    case 2: return Add(Add(a >> 2, b >> 2), b >> 1);
    default: return b;
  }
}

void ShortTermAnalysis(EncoderState& st, const int16_t* larc, int16_t* s) {
  int16_t larpp[8];
  DecodeLars(larc, larpp);
  int16_t* u = st.u;
  for (int run = 0; run < 4; ++run) {
    int16_t rp[8];
    for (int i = 0; i < 8; ++i) rp[i] = LarToRp(Interpolate(run, st.larpp[i], larpp[i]));
    for (int k = kRunStart[run]; k < kRunStart[run + 1]; ++k) {
      int16_t d = s[k];
      int16_t sav = d;
      for (int i = 0; i < 8; ++i) {
        const int16_t ui = u[i];
        u[i] = sav;
        sav = Add(ui, MultR(rp[i], d));
        d = Add(d, MultR(rp[i], ui));
      }
      s[k] = d;
    }
  }
  std::memcpy(st.larpp, larpp, sizeof(larpp));
}

// Lag nc and gain code bc of subframe d against the residual history dp[-120..-1].
void LtpParameters(const int16_t* d, const int16_t* dp, int16_t& nc_out, int16_t& bc_out) {
  int16_t dmax = 0;
  for (size_t k = 0; k < kSubSamples; ++k) {
    const int16_t a = Abs(d[k]);
    if (a > dmax) dmax = a;
  }
  const int norm = dmax == 0 ? 0 : Norm(int32_t{dmax} << 16);
  const int scal = norm > 6 ? 0 : 6 - norm;
  int16_t wt[kSubSamples];
  for (size_t k = 0; k < kSubSamples; ++k) wt[k] = static_cast<int16_t>(d[k] >> scal);

  // Cross-correlation per lag; the first lag with the largest sum wins. The
  // 40 products are summed in single precision, one after the other, as
  // libgsm (the codec library records were written with before this
  // encoder) does. Each product is exact in a float (|wt| < 2^9, |dp| <=
  // 2^15: below 2^24); a sum past 2^24 is rounded, which can pick another
  // lag among nearly equal correlations than exact integer sums would.
  // rev[i] = dp[-1 - i], so that lag 40 + j reads rev[39 + j - k]: the
  // sums of all 81 lags advance together, each in the order of k. Both are
  // padded to a multiple of 8 lags so that the loop over lags vectorises.
  constexpr size_t kPadded = (kLags + 7) / 8 * 8;
  float rev[kPadded + kSubSamples] = {};
  for (size_t i = 0; i < kHistory; ++i) rev[i] = dp[-1 - static_cast<int>(i)];
  float sums[kPadded] = {};
  for (size_t k = 0; k < kSubSamples; ++k) {
    const float w = wt[k];
    const float* past = rev + 39 - k;
    for (size_t j = 0; j < kPadded; ++j) sums[j] += w * past[j];
  }
  float best_sum = 0;
  int nc = 40;
  for (size_t j = 0; j < kLags; ++j) {
    if (sums[j] > best_sum) {
      nc = 40 + static_cast<int>(j);
      best_sum = sums[j];
    }
  }
  nc_out = static_cast<int16_t>(nc);
  int32_t best = static_cast<int32_t>(best_sum);
  best = (best * 2) >> (6 - scal);

  int32_t power = 0;
  for (size_t k = 0; k < kSubSamples; ++k) {
    const int32_t t = dp[static_cast<int>(k) - nc] >> 3;
    power += t * t;
  }
  power *= 2;

  if (best <= 0) {
    bc_out = 0;
    return;
  }
  if (best >= power) {
    bc_out = 3;
    return;
  }
  const int shift = Norm(power);
  const int16_t r = Trunc16((best << shift) >> 16);
  const int16_t s = Trunc16((power << shift) >> 16);
  int bc = 0;
  while (bc < 3 && r > Mult(s, kDlb[bc])) ++bc;
  bc_out = static_cast<int16_t>(bc);
}

// xmaxc -> exponent and mantissa (0..7) of the decoded block maximum.
void ExpMant(int16_t xmaxc, int16_t& exp_out, int16_t& mant_out) {
  int exp = xmaxc > 15 ? (xmaxc >> 3) - 1 : 0;
  int mant = xmaxc - (exp << 3);
  if (mant == 0) {
    exp = -4;
    mant = 7;
  } else {
    while (mant <= 7) {
      mant = mant << 1 | 1;
      --exp;
    }
    mant -= 8;
  }
  exp_out = static_cast<int16_t>(exp);
  mant_out = static_cast<int16_t>(mant);
}

// RPE coding of the long-term residual e[0..39] of one subframe; e becomes
// the decoded excitation placed on its grid.
void RpeEncode(int16_t* e, int16_t& xmaxc_out, int16_t& mc_out, int16_t* xmc) {
  // Weighting filter over e[-5..44], zero outside the subframe.
  int16_t ext[kSubSamples + 10] = {};
  std::memcpy(ext + 5, e, kSubSamples * sizeof(int16_t));
  int16_t x[kSubSamples];
  for (size_t k = 0; k < kSubSamples; ++k) {
    int32_t sum = 4096;  // rounding of the >> 13
    for (size_t i = 0; i < 11; ++i) sum += int32_t{ext[k + i]} * kH[i];
    x[k] = Sat16(sum >> 13);
  }

  // Grid: the one of the four 13-pulse decimations with the most energy.
  int mc = 0;
  int32_t best = 0;
  for (int m = 0; m < 4; ++m) {
    int32_t energy = 0;
    for (size_t i = 0; i < kPulses; ++i) {
      const int32_t t = x[m + 3 * i] >> 2;
      energy += t * t;
    }
    energy *= 2;
    if (m == 0 || energy > best) {
      mc = m;
      best = energy;
    }
  }
  int16_t xm[kPulses];
  for (size_t i = 0; i < kPulses; ++i) xm[i] = x[mc + 3 * i];

  // Block maximum, coded as exponent and 3-bit mantissa.
  int16_t xmax = 0;
  for (size_t i = 0; i < kPulses; ++i) {
    const int16_t a = Abs(xm[i]);
    if (a > xmax) xmax = a;
  }
  int exp = 0;
  for (int t = xmax >> 9, i = 0; i < 6 && t > 0; ++i, t >>= 1) ++exp;
  const int16_t xmaxc = Add(xmax >> (exp + 5), exp << 3);
  int16_t e2 = 0;
  int16_t mant = 0;
  ExpMant(xmaxc, e2, mant);

  // Pulses normalised by the decoded maximum, 3 bits each, then decoded again.
  const int up = 6 - e2;
  const int16_t inv = kNrFac[mant];
  for (size_t i = 0; i < kPulses; ++i) {
    const int16_t t = Trunc16(int32_t{xm[i]} << up);
    xmc[i] = static_cast<int16_t>((Mult(t, inv) >> 12) + 4);
  }
  const int16_t fac = kFac[mant];
  const int down = 6 - e2;  // 0..10
  const int16_t round = static_cast<int16_t>(down > 0 ? 1 << (down - 1) : 0);
  for (size_t k = 0; k < kSubSamples; ++k) e[k] = 0;
  for (size_t i = 0; i < kPulses; ++i) {
    const int16_t t = static_cast<int16_t>(((xmc[i] << 1) - 7) << 12);
    e[mc + 3 * i] = static_cast<int16_t>(Add(MultR(fac, t), round) >> down);
  }
  xmaxc_out = xmaxc;
  mc_out = static_cast<int16_t>(mc);
}

}  // namespace

void Reset(EncoderState& s) { std::memset(&s, 0, sizeof(s)); }

void AnalyseFrame(EncoderState& st, const int16_t* pcm, FrameParams& p) {
  int16_t s[kSamples];
  Preprocess(st, pcm, s);
  int32_t acf[9];
  Autocorrelation(s, acf);
  Reflection(acf, p.larc);
  CodeLars(p.larc);
  ShortTermAnalysis(st, p.larc, s);

  // dp[0..119] history, dp[120..279] this frame's reconstructed residual.
  int16_t dp[kHistory + kSamples];
  std::memcpy(dp, st.dp, sizeof(st.dp));
  for (size_t j = 0; j < kSubframes; ++j) {
    const int16_t* d = s + j * kSubSamples;
    int16_t* cur = dp + kHistory + j * kSubSamples;
    LtpParameters(d, cur, p.nc[j], p.bc[j]);
    const int16_t gain = kQlb[p.bc[j]];
    int16_t pred[kSubSamples];
    int16_t e[kSubSamples];
    for (size_t k = 0; k < kSubSamples; ++k) {
      pred[k] = MultR(gain, cur[static_cast<int>(k) - p.nc[j]]);
      e[k] = Sub(d[k], pred[k]);
    }
    RpeEncode(e, p.xmaxc[j], p.mc[j], p.xmc + j * kPulses);
    for (size_t k = 0; k < kSubSamples; ++k) cur[k] = Add(e[k], pred[k]);
  }
  std::memcpy(st.dp, dp + kSamples, sizeof(st.dp));
}

void EncodeFrame(EncoderState& s, const int16_t* pcm, uint8_t* frame) {
  FrameParams p;
  AnalyseFrame(s, pcm, p);
  PackFrame(p, frame);
}

void PackFrame(const FrameParams& p, uint8_t* frame) {
  // MSB-first bit writer over the 264 bits of the frame.
  uint32_t acc = 0xD;  // signature nibble
  int bits = 4;
  size_t at = 0;
  auto put = [&](int value, int width) {
    acc = (acc << width) | (static_cast<uint32_t>(value) & ((1u << width) - 1));
    bits += width;
    while (bits >= 8) {
      bits -= 8;
      frame[at++] = static_cast<uint8_t>(acc >> bits);
    }
  };
  for (int i = 0; i < 8; ++i) put(p.larc[i], kLarBits[i]);
  for (size_t j = 0; j < kSubframes; ++j) {
    put(p.nc[j], 7);
    put(p.bc[j], 2);
    put(p.mc[j], 2);
    put(p.xmaxc[j], 6);
    for (size_t i = 0; i < kPulses; ++i) put(p.xmc[j * kPulses + i], 3);
  }
}

}  // namespace cardcore::gsm
