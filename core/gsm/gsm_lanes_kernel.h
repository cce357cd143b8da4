#pragma once
// The lane form of the encoder, written once over a small set of vector
// operations (O) that each level's source file supplies: W holds one 16-bit
// word per lane, L one 32-bit long word per lane, P pairs of words per lane
// for the multiply-add that forms two products and their sum in 32 bits.
// Every step is the single-line encoder's step (gsm_scalar.cpp) done in all
// lanes at once; where a line takes a branch, the lanes compute both sides
// and select. Included only by the level sources; each instantiates it with
// operations from an unnamed namespace, so every level's copy stays inside
// its own file, compiled for that level's instructions alone.
//
// Needs from O:
//   G                       lanes per pass
//   W load(const int16_t*), store(int16_t*, W), set1(int), zero()
//   W add sub (wrap) adds subs (saturate) subs_u (unsigned saturate) mullo, mulr (rounded Q15 product),
//     mult (truncated Q15 product), and_ or_ xor_ andnot(a, b) = ~a & b,
//     srai(W, int) slli srli, cmpgt cmpeq, blend(mask, a, b) = mask ? a : b,
//     max min
//   L widen(W), W narrow_sat(L), W narrow_trunc(L), L lset1(int)
//   L ladd lsub lxor land lsrai lslli, LM lcmpgt, L lblend(LM, a, b),
//     W wmask(LM) (the lane mask as words), L lsllv(L, L) lsrav(L, L)
//   P pair(W lo, W hi), L madd(P, P)
//   L lload(const int32_t*), lstore(int32_t*, L) (lanes in natural order)
//   void to_float(const int16_t* rows, float* out, int n, int base)   n rows
//   void lag_search(const int16_t* wt, const float* dpf, int32_t* best, int16_t* nc, int base)
//     wt [40][16] words, dpf the float history with row 0 = dp[0] of the
//     subframe (rows -120..-1 before it); best/nc [16] in natural order.

#include <cstddef>
#include <cstdint>

#include "core/gsm/gsm_encoder.h"
#include "core/gsm/gsm_lanes.h"
#include "core/gsm/gsm_tables.h"

namespace cardcore::gsm {

// Rows of all per-frame arrays are 16 lanes wide; a pass works on lanes
// base .. base + G - 1.
inline constexpr int kRow = 16;

template <class O>
struct Kernel {
  using W = typename O::W;
  using L = typename O::L;
  using P = typename O::P;

  static W Abs(W a) { return O::max(a, O::subs(O::zero(), a)); }  // |-32768| = 32767
  static W Neg(W a) { return O::sub(O::zero(), a); }
  static W Select(W cond, W a, W b) { return O::blend(cond, a, b); }
  static W Ge(W a, int v) { return O::cmpgt(a, O::set1(v - 1)); }
  static W Lt(W a, int v) { return O::cmpgt(O::set1(v), a); }

  static L LAddSat(L a, L b) {
    const L r = O::ladd(a, b);
    // Overflow when both operands have the sign the result lacks.
    const L ovf = O::land(O::lxor(a, r), O::lxor(b, r));
    const L sat = O::lxor(O::lsrai(a, 31), O::lset1(0x7FFFFFFF));
    return O::lblend(O::lcmpgt(O::lset1(0), ovf), sat, r);
  }

  // x >> n per lane, n in 0 .. 2^bits - 1, arithmetic.
  static W SraVar(W x, W n, int bits) {
    for (int b = 0; b < bits; ++b) {
      const W take = O::cmpeq(O::and_(n, O::set1(1 << b)), O::set1(1 << b));
      x = Select(take, O::srai(x, 1 << b), x);
    }
    return x;
  }
  // 2^n per lane, n in 0 .. 15 (as a word; 2^15 wraps to -32768).
  static W Pow2(W n) {
    W p = O::set1(1);
    for (int b = 0; b < 4; ++b) {
      const W take = O::cmpeq(O::and_(n, O::set1(1 << b)), O::set1(1 << b));
      p = Select(take, O::slli(p, 1 << b), p);
    }
    return p;
  }
  // Shifts that bring a positive long word into [2^30, 2^31).
  static L Norm32(L a) {
    L n = O::lset1(0);
    for (int s = 16; s >= 1; s >>= 1) {
      const auto fits = O::lcmpgt(O::lset1(1 << (31 - s)), a);  // a < 2^(31-s): can shift by s
      a = O::lblend(fits, O::lslli(a, s), a);
      n = O::lblend(fits, O::ladd(n, O::lset1(s)), n);
    }
    return n;
  }
  // table[idx] per lane, idx in 0..7.
  static W Lookup8(W idx, const int16_t* table) {
    W r = O::set1(table[0]);
    for (int m = 1; m < 8; ++m) r = Select(O::cmpeq(idx, O::set1(m)), O::set1(table[m]), r);
    return r;
  }
  // The codec's Q15 division, 0 <= num <= den, per lane.
  static W Div(W num, W den) {
    W rem = num;
    W q = O::zero();
    for (int k = 0; k < 15; ++k) {
      q = O::slli(q, 1);
      rem = O::slli(rem, 1);  // below 65536 as an unsigned word
      const W ge = O::cmpeq(O::subs_u(den, rem), O::zero());  // den <= rem, unsigned
      rem = Select(ge, O::sub(rem, den), rem);
      q = O::sub(q, ge);  // ge is -1 where it holds
    }
    return Select(O::cmpeq(num, O::zero()), O::zero(), q);
  }

  static W LarToRp(W lar) {
    const W t = Abs(lar);
    const W r = Select(Lt(t, 11059), O::add(t, t),
                       Select(Lt(t, 20070), O::add(t, O::set1(11059)), O::adds(O::srai(t, 2), O::set1(26112))));
    return Select(O::cmpgt(O::zero(), lar), Neg(r), r);
  }

  static W Interpolate(int run, W a, W b) {
    switch (run) {
      case 0: return O::adds(O::adds(O::srai(a, 2), O::srai(b, 2)), O::srai(a, 1));
      case 1: return O::adds(O::srai(a, 1), O::srai(b, 1));
      case 2: return O::adds(O::adds(O::srai(a, 2), O::srai(b, 2)), O::srai(b, 1));
      default: return b;
    }
  }

  // One pass over lanes base .. base + G - 1.
  //   pcm     [160][16] input samples
  //   params  [76][16] output: larc[8], then per subframe nc, bc, mc, xmaxc, xmc[13]
  static void Encode(LaneState& st, const int16_t* pcm, int16_t* params, int base) {
    alignas(64) int16_t s[8 + kSamples][kRow];          // 8 zero rows, then the frame
    alignas(64) int16_t dp[kHistory + kSamples][kRow];  // residual history + this frame's
    alignas(64) float dpf[kHistory + kSamples][kRow];
    auto row = [base](auto* r) { return r + base; };

    // ---- 1. pre-processing ----
    {
      W z1 = O::load(row(st.z1));
      L z2 = O::lload(row(st.z2));
      W mp = O::load(row(st.mp));
      const W pole = O::set1(kOffsetPole);
      const P pole_pair = O::pair(pole, O::zero());
      for (size_t k = 0; k < kSamples; ++k) {
        const W so = O::slli(O::srai(O::load(pcm + k * kRow + base), 3), 2);
        const W s1 = O::sub(so, z1);
        z1 = so;
        const W msp = O::narrow_trunc(O::lsrai(z2, 15));
        const W lsp = O::narrow_trunc(O::lsub(z2, O::lslli(O::widen(msp), 15)));
        const L s2 = O::ladd(O::lslli(O::widen(s1), 15), O::widen(O::mulr(lsp, pole)));
        z2 = LAddSat(O::madd(O::pair(msp, O::zero()), pole_pair), s2);
        const L rounded = LAddSat(z2, O::lset1(16384));
        const W emphasis = O::mulr(mp, O::set1(kPreemphasis));
        mp = O::narrow_trunc(O::lsrai(rounded, 15));
        O::store(&s[8 + k][base], O::adds(mp, emphasis));
      }
      O::store(row(st.z1), z1);
      O::lstore(row(st.z2), z2);
      O::store(row(st.mp), mp);
    }

    // ---- 2. LPC analysis ----
    W larc[8];
    {
      for (int i = 0; i < 8; ++i) O::store(&s[i][base], O::zero());
      W smax = O::zero();
      for (size_t k = 0; k < kSamples; ++k) smax = O::max(smax, Abs(O::load(&s[8 + k][base])));
      // scale = 4 - norm(smax << 16) where positive: 1..4 for smax in [2^11, 2^15)
      const W scale = O::add(O::add(O::srli(Ge(smax, 2048), 15), O::srli(Ge(smax, 4096), 15)),
                             O::add(O::srli(Ge(smax, 8192), 15), O::srli(Ge(smax, 16384), 15)));
      const W scaled = Ge(smax, 2048);
      // factor = 16384 >> (scale - 1) = 32768 >> scale, as 16384, 8192, 4096, 2048
      const W fac = Select(O::cmpeq(scale, O::set1(1)), O::set1(16384),
                           Select(O::cmpeq(scale, O::set1(2)), O::set1(8192),
                                  Select(O::cmpeq(scale, O::set1(3)), O::set1(4096), O::set1(2048))));
      for (size_t k = 0; k < kSamples; ++k) {
        const W x = O::load(&s[8 + k][base]);
        O::store(&s[8 + k][base], Select(scaled, O::mulr(x, fac), x));
      }
      // acf[k] = 2 * sum over i of s[i] * s[i - k], two products per multiply-add
      L acf[9];
      P pr[8 + kSamples];
      for (size_t j = 0; j + 1 < 8 + kSamples; j += 1) pr[j] = O::pair(O::load(&s[j][base]), O::load(&s[j + 1][base]));
      for (int k = 0; k <= 8; ++k) {
        L sum = O::lset1(0);
        for (size_t i = 0; i < kSamples; i += 2) sum = O::ladd(sum, O::madd(pr[8 + i], pr[8 + i - k]));
        acf[k] = O::lslli(sum, 1);
      }
      const W up = Pow2(scale);
      for (size_t k = 0; k < kSamples; ++k) {
        const W x = O::load(&s[8 + k][base]);
        O::store(&s[8 + k][base], Select(scaled, O::mullo(x, up), x));
      }

      // Schur recursion
      const W none = O::wmask(O::lcmpgt(O::lset1(1), acf[0]));  // acf[0] == 0 (it is never negative)
      const L shift = Norm32(acf[0]);
      W p[9];
      W kk[9];
      for (int i = 0; i <= 8; ++i) p[i] = O::narrow_trunc(O::lsrai(O::lsllv(acf[i], shift), 16));
      for (int i = 1; i <= 7; ++i) kk[i] = p[i];
      W active = O::xor_(none, O::set1(-1));
      W r[8];
      for (int n = 1; n <= 8; ++n) {
        const W num = Abs(p[1]);
        active = O::andnot(O::cmpgt(num, p[0]), active);
        W rn = Div(num, p[0]);
        rn = Select(O::cmpgt(p[1], O::zero()), Neg(rn), rn);
        rn = O::and_(rn, active);
        r[n - 1] = rn;
        if (n == 8) break;
        p[0] = O::adds(p[0], O::mulr(p[1], rn));
        for (int m = 1; m <= 8 - n; ++m) {
          const W pm1 = p[m + 1];
          p[m] = O::adds(pm1, O::mulr(kk[m], rn));
          kk[m] = O::adds(kk[m], O::mulr(pm1, rn));
        }
      }

      // log-area ratios and their coding
      for (int i = 0; i < 8; ++i) {
        const W t = Abs(r[i]);
        const W t3 = O::slli(O::sub(t, O::set1(26112)), 2);
        const W m = Select(Lt(t, 22118), O::srai(t, 1), Select(Lt(t, 31130), O::sub(t, O::set1(11059)), t3));
        const W lar = Select(O::cmpgt(O::zero(), r[i]), Neg(m), m);
        W c = O::mult(lar, O::set1(kLarA[i]));
        c = O::adds(c, O::set1(kLarB[i]));
        c = O::adds(c, O::set1(256));
        c = O::srai(c, 9);
        c = O::min(O::max(c, O::set1(kLarMic[i])), O::set1(kLarMac[i]));
        larc[i] = O::sub(c, O::set1(kLarMic[i]));
        O::store(params + i * kRow + base, larc[i]);
      }
    }

    // ---- 3. short-term analysis filtering ----
    {
      W cur[8];
      W prev[8];
      W u[8];
      for (int i = 0; i < 8; ++i) {
        W t = O::slli(O::adds(larc[i], O::set1(kLarMic[i])), 10);
        t = O::subs(t, O::set1(kLarB[i] * 2));
        t = O::mulr(O::set1(kLarInvA[i]), t);
        cur[i] = O::adds(t, t);
        prev[i] = O::load(row(st.larpp[i]));
        u[i] = O::load(row(st.u[i]));
      }
      for (int run = 0; run < 4; ++run) {
        W rp[8];
        for (int i = 0; i < 8; ++i) rp[i] = LarToRp(Interpolate(run, prev[i], cur[i]));
        for (int k = kRunStart[run]; k < kRunStart[run + 1]; ++k) {
          W d = O::load(&s[8 + k][base]);
          W sav = d;
          for (int i = 0; i < 8; ++i) {
            const W ui = u[i];
            u[i] = sav;
            sav = O::adds(ui, O::mulr(rp[i], d));
            d = O::adds(d, O::mulr(rp[i], ui));
          }
          O::store(&s[8 + k][base], d);
        }
      }
      for (int i = 0; i < 8; ++i) {
        O::store(row(st.larpp[i]), cur[i]);
        O::store(row(st.u[i]), u[i]);
      }
    }

    // ---- 4. subframes ----
    for (size_t i = 0; i < kHistory; ++i) O::store(&dp[i][base], O::load(row(st.dp[i])));
    O::to_float(&dp[0][0], &dpf[0][0], kHistory, base);
    for (size_t j = 0; j < kSubframes; ++j) {
      const size_t at = kHistory + j * kSubSamples;  // row of this subframe's dp[0]
      int16_t* out = params + (8 + j * 17) * kRow + base;
      W d[kSubSamples];
      for (size_t k = 0; k < kSubSamples; ++k) d[k] = O::load(&s[8 + j * kSubSamples + k][base]);

      // LTP parameters
      W dmax = O::zero();
      for (size_t k = 0; k < kSubSamples; ++k) dmax = O::max(dmax, Abs(d[k]));
      // scal = 6 - norm(dmax << 16) for dmax >= 2^8, else 0 (6 for dmax == 0, where it is moot)
      W scal = O::zero();
      for (int b = 9; b <= 14; ++b) scal = O::sub(scal, Ge(dmax, 1 << b));
      scal = Select(O::cmpeq(dmax, O::zero()), O::set1(6), scal);
      alignas(64) int16_t wt[kSubSamples][kRow];
      for (size_t k = 0; k < kSubSamples; ++k) O::store(&wt[k][base], SraVar(d[k], scal, 3));
      alignas(64) int32_t best32[kRow];
      alignas(64) int16_t nc16[kRow];
      O::lag_search(&wt[0][0], &dpf[at][0], best32, nc16, base);
      const W nc = O::load(nc16 + base);
      O::store(out + 0 * kRow, nc);
      L best = O::lsrav(O::lslli(O::lload(best32 + base), 1), O::widen(O::sub(O::set1(6), scal)));

      // The history at the chosen lag, per lane.
      alignas(64) int16_t g[kSubSamples][kRow];
      for (int lane = base; lane < base + O::G; ++lane) {
        const int lag = nc16[lane];
        for (size_t k = 0; k < kSubSamples; ++k) g[k][lane] = dp[at + k - lag][lane];
      }
      L power = O::lset1(0);
      for (size_t k = 0; k < kSubSamples; k += 2) {
        const P t = O::pair(O::srai(O::load(&g[k][base]), 3), O::srai(O::load(&g[k + 1][base]), 3));
        power = O::ladd(power, O::madd(t, t));
      }
      power = O::lslli(power, 1);
      const W zero_gain = O::wmask(O::lcmpgt(O::lset1(1), best));  // best <= 0
      const W full_gain = O::xor_(O::wmask(O::lcmpgt(power, best)), O::set1(-1));  // best >= power
      const L pshift = Norm32(power);
      const W rr = O::narrow_trunc(O::lsrai(O::lsllv(best, pshift), 16));
      const W ss = O::narrow_trunc(O::lsrai(O::lsllv(power, pshift), 16));
      W bc = O::zero();
      for (int b = 0; b < 3; ++b) bc = O::sub(bc, O::cmpgt(rr, O::mult(ss, O::set1(kDlb[b]))));
      bc = Select(full_gain, O::set1(3), bc);
      bc = Select(zero_gain, O::zero(), bc);
      O::store(out + 1 * kRow, bc);

      // long-term analysis filtering
      const W bp = Select(O::cmpeq(bc, O::zero()), O::set1(kQlb[0]),
                          Select(O::cmpeq(bc, O::set1(1)), O::set1(kQlb[1]),
                                 Select(O::cmpeq(bc, O::set1(2)), O::set1(kQlb[2]), O::set1(kQlb[3]))));
      W dpp[kSubSamples];
      W e[kSubSamples + 10];
      for (int k = 0; k < 5; ++k) e[k] = e[kSubSamples + 5 + k] = O::zero();
      for (size_t k = 0; k < kSubSamples; ++k) {
        dpp[k] = O::mulr(bp, O::load(&g[k][base]));
        e[5 + k] = O::subs(d[k], dpp[k]);
      }

      // RPE: weighting filter
      W x[kSubSamples];
      {
        P ep[kSubSamples + 9];
        for (size_t m = 0; m < kSubSamples + 9; ++m) ep[m] = O::pair(e[m], e[m + 1]);
        const P h01 = O::pair(O::set1(kH[0]), O::set1(kH[1]));
        const P h34 = O::pair(O::set1(kH[3]), O::set1(kH[4]));
        const P h56 = O::pair(O::set1(kH[5]), O::set1(kH[6]));
        const P h78 = O::pair(O::set1(kH[7]), O::set1(kH[8]));
        const P h910 = O::pair(O::set1(kH[9]), O::set1(kH[10]));
        static_assert(kH[2] == 0, "tap 2 is left out");
        for (size_t k = 0; k < kSubSamples; ++k) {
          L sum = O::ladd(O::lset1(4096), O::madd(ep[k], h01));
          sum = O::ladd(sum, O::madd(ep[k + 3], h34));
          sum = O::ladd(sum, O::madd(ep[k + 5], h56));
          sum = O::ladd(sum, O::madd(ep[k + 7], h78));
          sum = O::ladd(sum, O::madd(ep[k + 9], h910));
          x[k] = O::narrow_sat(O::lsrai(sum, 13));
        }
      }

      // grid selection
      W mc = O::zero();
      W xm[kPulses];
      {
        L em = O::lset1(0);
        for (int m = 0; m < 4; ++m) {
          L energy = O::lset1(0);
          for (size_t i = 0; i < kPulses; i += 2) {
            const W a = O::srai(x[m + 3 * i], 2);
            const W b = i + 1 < kPulses ? O::srai(x[m + 3 * (i + 1)], 2) : O::zero();
            const P t = O::pair(a, b);
            energy = O::ladd(energy, O::madd(t, t));
          }
          energy = O::lslli(energy, 1);
          if (m == 0) {
            em = energy;
          } else {
            const auto gt = O::lcmpgt(energy, em);
            em = O::lblend(gt, energy, em);
            mc = Select(O::wmask(gt), O::set1(m), mc);
          }
        }
        for (size_t i = 0; i < kPulses; ++i) {
          W v = x[3 * i];
          v = Select(O::cmpeq(mc, O::set1(1)), x[3 * i + 1], v);
          v = Select(O::cmpeq(mc, O::set1(2)), x[3 * i + 2], v);
          if (3 * i + 3 < kSubSamples) v = Select(O::cmpeq(mc, O::set1(3)), x[3 * i + 3], v);
          xm[i] = v;
        }
      }
      O::store(out + 2 * kRow, mc);

      // APCM quantisation
      W xmax = O::zero();
      for (size_t i = 0; i < kPulses; ++i) xmax = O::max(xmax, Abs(xm[i]));
      W ex = O::zero();
      for (int b = 9; b <= 14; ++b) ex = O::sub(ex, Ge(xmax, 1 << b));
      const W xmaxc = O::adds(SraVar(O::srai(xmax, 5), ex, 3), O::slli(ex, 3));
      O::store(out + 3 * kRow, xmaxc);
      // exponent and mantissa of the coded maximum
      W e2 = Select(O::cmpgt(xmaxc, O::set1(15)), O::sub(O::srai(xmaxc, 3), O::set1(1)), O::zero());
      W mant = O::sub(xmaxc, O::slli(e2, 3));
      const W mant_zero = O::cmpeq(mant, O::zero());
      for (int it = 0; it < 3; ++it) {
        const W small = O::andnot(mant_zero, O::cmpgt(O::set1(8), mant));
        mant = Select(small, O::or_(O::slli(mant, 1), O::set1(1)), mant);
        e2 = O::add(e2, small);
      }
      mant = Select(mant_zero, O::set1(7), O::sub(mant, O::set1(8)));
      e2 = Select(mant_zero, O::set1(-4), e2);
      const W norm = O::sub(O::set1(6), e2);  // 0..10
      const W up = Pow2(norm);
      const W inv = Lookup8(mant, kNrFac);
      W xmc[kPulses];
      for (size_t i = 0; i < kPulses; ++i) {
        xmc[i] = O::add(O::srai(O::mult(O::mullo(xm[i], up), inv), 12), O::set1(4));
        O::store(out + (4 + i) * kRow, xmc[i]);
      }
      // inverse quantisation and grid positioning
      const W fac = Lookup8(mant, kFac);
      const W round = O::srai(up, 1);
      W xmp[kPulses];
      for (size_t i = 0; i < kPulses; ++i) {
        const W t = O::slli(O::sub(O::slli(xmc[i], 1), O::set1(7)), 12);
        xmp[i] = SraVar(O::adds(O::mulr(fac, t), round), norm, 4);
      }
      for (size_t k = 0; k < kSubSamples; ++k) {
        W v = O::zero();
        const int m1 = static_cast<int>(k % 3);
        const size_t i1 = (k - m1) / 3;
        if (i1 < kPulses) v = Select(O::cmpeq(mc, O::set1(m1)), xmp[i1], v);
        if (m1 == 0 && k >= 3) v = Select(O::cmpeq(mc, O::set1(3)), xmp[k / 3 - 1], v);
        O::store(&dp[at + k][base], O::adds(v, dpp[k]));
      }
      O::to_float(&dp[at][0], &dpf[at][0], kSubSamples, base);
    }
    for (size_t i = 0; i < kHistory; ++i) O::store(row(st.dp[i]), O::load(&dp[kSamples + i][base]));
  }
};

}  // namespace cardcore::gsm
