#pragma once
// The lane form of the line detectors, written once over a small set of
// vector operations (O) that each level's source file supplies; every step is
// the one-line step (dtmf.cpp, fsk.cpp) done in all lanes at once, where a
// line takes a branch the lanes compute both sides and select. Included only
// by the level sources, inside an unnamed namespace, so every level's copy
// stays inside its own file, compiled for that level's instructions alone.
//
// Needs from O (W: one 16-bit word per lane, G lanes):
//   W load(const int16_t*), store(int16_t*, W), set1(int), zero()
//   W add sub mullo mulhi mulhi_u (unsigned high half) mult ((a * b) >> 15)
//     and_ or_ xor_ andnot(a, b) = ~a & b, srai slli srli, cmpgt cmpeq,
//     blend(mask, a, b) = mask ? a : b, max, abs (|-32768| = -32768)
//   bool any(W mask); uint32_t lanes(W mask) (bit i = lane i)
//   W div_trunc(W a, W b): (a * 2^15) / b as floats, truncated and saturated
//     to a signed word; a and b unsigned words, b >= 1; exact float inputs
//     for a <= 2048 or a = 96, so the result is the quotient or one more.
//
// Pass order within one call: Prepare (voice level sums, FSK normaliser,
// DTMF limiter; these read only the input and their rings), Demodulate (the
// FIR filters over the whole frame, the all-pass between them), Receive
// (carrier, bit clock, receiver, sample after sample), Dtmf (Goertzel bank
// between the lanes' block evaluations). A lane whose decoder resets in
// Receive leaves the rest of its frame to the one-line decoder, so the
// earlier passes' values for it after that sample are not used.

#include <cstdint>

#include "core/dsp/detector_taps.h"
#include "core/dsp/line_lanes_block.h"

namespace cardcore::lanes {
namespace {

template <class O>
struct LineKernel {
  using W = typename O::W;
  static constexpr int G = O::G;

  static W Ld(const int16_t* row, int base) { return O::load(row + base); }
  static void St(int16_t* row, int base, W v) { O::store(row + base, v); }
  static W Not(W m) { return O::xor_(m, O::set1(-1)); }
  static W Lanes(uint32_t bits, int base) {
    alignas(64) int16_t m[kRow];
    for (int i = 0; i < G; ++i) m[i] = (bits >> (base + i)) & 1 ? -1 : 0;
    return O::load(m);
  }

  // x * lmul (wrapping), then (y * rmul) >> 15 where rnone is false.
  static W Scale(W x, W lmul, W rmul, W rnone) {
    const W y = O::mullo(x, lmul);
    return O::blend(rnone, y, O::mult(y, rmul));
  }

  // A 32-slot magnitude ring kept as q = Σ |h| >> 5 and r = Σ |h| & 31 (each
  // fits a word): v replaces old; gives the mean Σ |h| >> 5 = q + (r >> 5),
  // an unsigned word (32768 for a ring full of -32768).
  static W PushMean(W& q, W& r, W v, W old) {
    const W av = O::abs(v), ao = O::abs(old), low = O::set1(31);
    q = O::add(q, O::sub(O::srli(av, 5), O::srli(ao, 5)));
    r = O::add(r, O::sub(O::and_(av, low), O::and_(ao, low)));
    return O::add(q, O::srli(r, 5));
  }

  // (a * 2^15) / b truncated, for 0 <= a < b <= 16384 (DivQ15's range of
  // exact quotients). The float quotient is the quotient or one more; one
  // too many shows as q * b > a * 2^15, compared as 32-bit products in two
  // words (high words signed, low words unsigned).
  static W DivExact(W a, W b) {
    const W q0 = O::div_trunc(a, b);
    const W hi = O::mulhi_u(q0, b), lo = O::mullo(q0, b);
    const W nhi = O::srli(a, 1), nlo = O::slli(a, 15);
    const W sign = O::set1(-32768);
    const W over = O::or_(O::cmpgt(hi, nhi),
                          O::and_(O::cmpeq(hi, nhi), O::cmpgt(O::xor_(lo, sign), O::xor_(nlo, sign))));
    return O::add(q0, over);
  }

  // DivQ15's 15-step restoring division for 0 < a < b, any b: the remainder's
  // low 16 bits, compared as a signed word, decide each step.
  static W DivLoop(W a, W b) {
    W rem = a, q = O::zero();
    for (int i = 0; i < 15; ++i) {
      rem = O::slli(rem, 1);
      q = O::slli(q, 1);
      const W ge = Not(O::cmpgt(b, rem));
      rem = O::sub(rem, O::and_(ge, b));
      q = O::sub(q, ge);
    }
    return q;
  }

  // out[k] = Σ (c[j] * in[newest + k - j]) >> 15 over N taps for every
  // sample k, truncated to a word; taps2[j] = 2 * c[j], which fits a word for
  // every tap of the band-pass and the low-pass (|c| < 16384): the high half
  // of the product 2 c v is (c v) >> 15 itself, so one multiplication a tap
  // does. Four partial sums keep the additions from waiting on each other.
  template <int N>
  static void Fir(const int16_t* taps, const int16_t (*in)[kRow], int newest, int16_t (*out)[kRow], int n, int base) {
    W t2[N];
    for (int j = 0; j < N; ++j) t2[j] = O::set1(2 * taps[j]);
    for (int k = 0; k < n; ++k) {
      const int16_t (*v)[kRow] = in + newest + k;
      W a0 = O::zero(), a1 = O::zero(), a2 = O::zero(), a3 = O::zero();
      int j = 0;
#pragma GCC unroll 8
      for (; j + 4 <= N; j += 4) {
        a0 = O::add(a0, O::mulhi(t2[j], Ld(v[-j], base)));
        a1 = O::add(a1, O::mulhi(t2[j + 1], Ld(v[-j - 1], base)));
        a2 = O::add(a2, O::mulhi(t2[j + 2], Ld(v[-j - 2], base)));
        a3 = O::add(a3, O::mulhi(t2[j + 3], Ld(v[-j - 3], base)));
      }
      for (; j < N; ++j) a0 = O::add(a0, O::mulhi(t2[j], Ld(v[-j], base)));
      St(out[k], base, O::add(O::add(a0, a1), O::add(a2, a3)));
    }
  }

  // ---- voice level, FSK normaliser, DTMF limiter ----
  static void Prepare(LaneBlock& b, int base) {
    const W fl = Ld(b.fsk_lmul, base), fr = Ld(b.fsk_rmul, base), fn = Ld(b.fsk_rnone, base);
    const W dl = Ld(b.dtmf_lmul, base), dr = Ld(b.dtmf_rmul, base), dn = Ld(b.dtmf_rnone, base);
    W level_hi = O::zero(), level_lo = O::zero();
    W rq = Ld(b.ring_q, base), rr = Ld(b.ring_r, base);
    W hq = Ld(b.hist_q, base), hr = Ld(b.hist_r, base);
    const W zero = O::zero(), one = O::set1(1), top = O::set1(0x7FFF);
    const W limit = O::set1(taps::kDtmfLevelLimit), exact_max = O::set1(16384);
    for (int k = 0; k < b.n; ++k) {
      const W x = Ld(b.in[k], base);
      const W ax = O::abs(x);
      level_hi = O::add(level_hi, O::srli(ax, 8));
      level_lo = O::add(level_lo, O::and_(ax, O::set1(255)));
      const int slot = k & 31;

      // FSK: about 2048 * |x| / m with the sign of x (zero counts as
      // negative); m >= 2048 passes x as it is.
      const W xf = Scale(x, fl, fr, fn);
      const W m = PushMean(rq, rr, xf, Ld(b.ring[slot], base));
      St(b.ring[slot], base, xf);
      const W need = O::cmpeq(O::srli(m, 11), zero);  // m < 2048
      const W m1 = O::max(m, one);                     // m = 0 counts as 1
      const W a = O::srli(O::abs(xf), 4);
      const W lt = O::cmpgt(m1, a);                    // a < m: a quotient below 1
      const W divide = O::and_(O::and_(need, lt), Not(O::cmpeq(a, zero)));
      const W g = O::blend(lt, O::any(divide) ? DivExact(a, m1) : zero, top);
      const W signed_g = O::blend(O::cmpgt(xf, zero), g, O::sub(zero, g));
      St(b.bp[kBpOlder + k], base, O::blend(need, signed_g, xf));

      // DTMF: a mean above 96 scales x by DivQ15(96, mean).
      W xd = Scale(x, dl, dr, dn);
      const W mean = PushMean(hq, hr, xd, Ld(b.hist[slot], base));
      St(b.hist[slot], base, xd);
      const W loud = O::cmpgt(mean, limit);
      if (O::any(loud)) {
        const W d = O::blend(loud, mean, O::set1(taps::kDtmfLevelLimit + 1));
        const W gain = O::any(O::and_(loud, O::cmpgt(mean, exact_max))) ? DivLoop(limit, d) : DivExact(limit, d);
        xd = O::blend(loud, O::mult(xd, gain), xd);
      }
      St(b.xd[k], base, xd);
    }
    St(b.level_hi, base, level_hi);
    St(b.level_lo, base, level_lo);
    St(b.ring_q, base, rq);
    St(b.ring_r, base, rr);
    St(b.hist_q, base, hq);
    St(b.hist_r, base, hr);
  }

  // Bytes completed in this sample by the lanes of `done`.
  static void Emit(LaneBlock& b, int base, W done, W byte) {
    alignas(64) int16_t v[kRow];
    O::store(v, byte);
    for (uint32_t bits = O::lanes(done); bits != 0; bits &= bits - 1) {
      const int i = __builtin_ctz(bits);
      LaneResult& r = b.results[base + i];
      if (r.fsk_count < kLaneFskBytesMax) r.fsk_bytes[r.fsk_count++] = static_cast<uint8_t>(v[i]);
    }
  }

  // ---- FSK: band-pass, all-pass discriminator, low-pass ----
  static void Demodulate(LaneBlock& b, int base) {
    Fir<31>(taps::kFskBandPass, b.bp, kBpOlder, b.b1, b.n, base);
    W ap[5];
    for (int j = 0; j < 5; ++j) ap[j] = O::set1(taps::kFskAllPass[j]);
    W d0 = Ld(b.disc[0], base), d1 = Ld(b.disc[1], base), d2 = Ld(b.disc[2], base);
    W d3 = Ld(b.disc[3], base), d4 = Ld(b.disc[4], base);
    for (int k = 0; k < b.n; ++k) {
      const W b1 = Ld(b.b1[k], base);
      d2 = d1;
      d1 = d0;
      d0 = b1;
      const W y = O::add(O::add(O::add(O::mult(ap[0], d0), O::mult(ap[1], d1)), O::add(O::mult(ap[2], d2), O::mult(ap[3], d3))),
                         O::mult(ap[4], d4));
      d4 = d3;
      d3 = y;
      St(b.lp[kLpOlder + k], base, O::mult(y, b1));
    }
    St(b.disc[0], base, d0);
    St(b.disc[1], base, d1);
    St(b.disc[2], base, d2);
    St(b.disc[3], base, d3);
    St(b.disc[4], base, d4);
    Fir<15>(taps::kFskLowPass, b.lp, kLpOlder, b.o, b.n, base);
  }

  // The run counter of a receiver phase: lanes of `step` count one more;
  // lanes of `end` have reached the phase's goal when the count is at least
  // `goal` (the lanes given back), or else start again from 0 (noted in
  // `cleared`).
  static W Run(W step, W end, int goal, W& count, W& cleared) {
    count = O::sub(count, step);
    const W reached = O::and_(end, O::cmpgt(count, O::set1(goal - 1)));
    const W clear = O::andnot(reached, end);
    count = O::andnot(clear, count);
    cleared = O::or_(cleared, clear);
    return reached;
  }

  // ---- FSK: carrier, bit clock, receiver ----
  static void Receive(LaneBlock& b, int base) {
    W ch = Ld(b.car_h, base), cl = Ld(b.car_l, base);
    W prev = Ld(b.prev_output, base), clock = Ld(b.clock_d, base), countdown = Ld(b.countdown, base);
    W since = Ld(b.since, base), taken = Ld(b.taken, base), edge_seen = Ld(b.edge_seen, base);
    W alt = Ld(b.alternations, base), alt_cleared = Ld(b.alt_cleared, base);
    W mark = Ld(b.mark_run, base), mark_cleared = Ld(b.mark_cleared, base);
    W last_bit = Ld(b.last_bit, base), seizure = Ld(b.seizure, base), marked = Ld(b.marked, base);
    W receiving = Ld(b.receiving, base), char_pos = Ld(b.char_pos, base), shift = Ld(b.shift, base);
    W byte = Ld(b.byte, base), live = Ld(b.live, base);
    const W zero = O::zero(), one = O::set1(1);
    int slot = 0;
    for (int k = 0; k < b.n; ++k) {
      const W o = Ld(b.o[k], base);
      const W bit = O::cmpgt(o, zero);

      // Carrier: energy = 256 h + l below 140 means h <= (139 - l) >> 8.
      const W mag = O::abs(o);
      const W old = Ld(b.carrier[slot], base);
      St(b.carrier[slot], base, mag);
      slot = slot == 6 ? 0 : slot + 1;
      ch = O::add(ch, O::sub(O::srai(mag, 8), O::srai(old, 8)));
      cl = O::add(cl, O::sub(O::and_(mag, O::set1(255)), O::and_(old, O::set1(255))));
      const W low = O::cmpgt(O::add(O::srai(O::sub(O::set1(taps::kFskCarrierMin - 1), cl), 8), one), ch);
      const W lost = O::and_(O::and_(receiving, live), low);
      if (O::any(lost)) {
        for (uint32_t bits = O::lanes(lost); bits != 0; bits &= bits - 1) DivertFskLane(b, base + __builtin_ctz(bits), k);
        live = Ld(b.live, base);
      }

      // Bit clock, restarted at every sign change of the output.
      const W edge = O::cmpgt(zero, O::mult(prev, o));
      clock = O::blend(edge, O::set1(20), clock);
      countdown = O::blend(edge, O::set1(4), countdown);
      since = O::andnot(edge, since);
      taken = O::andnot(edge, taken);
      edge_seen = O::or_(edge_seen, edge);
      clock = O::sub(clock, O::set1(3));
      since = O::add(since, one);
      countdown = O::sub(countdown, one);
      prev = o;
      const W test = O::cmpeq(countdown, zero);
      countdown = O::sub(countdown, test);  // 0 -> 1
      const W take = O::and_(O::and_(test, O::cmpgt(O::set1(taps::kFskClockTolerance + 1), O::abs(clock))), live);
      clock = O::add(clock, O::and_(take, O::set1(20)));
      countdown = O::blend(take, O::set1(4), countdown);
      taken = O::sub(taken, take);

      // Seizure phase: alternating bits counted, a repeated bit ends the run.
      const W seize = O::andnot(seizure, take);
      const W flip = O::and_(seize, O::xor_(bit, last_bit));
      last_bit = O::blend(flip, bit, last_bit);
      const W seized = Run(flip, O::andnot(flip, seize), taps::kFskSeizureBits, alt, alt_cleared);
      // Mark phase: 1 bits counted, a 0 ends the run.
      const W in_mark = O::and_(take, O::andnot(marked, seizure));
      const W mark_done = Run(O::and_(in_mark, bit), O::andnot(bit, in_mark), taps::kFskMarkBits, mark, mark_cleared);
      // Character phase.
      const W chr = O::and_(take, O::and_(seizure, marked));
      seizure = O::or_(seizure, seized);
      marked = O::or_(marked, mark_done);
      receiving = O::or_(receiving, chr);
      char_pos = O::sub(char_pos, chr);
      const W stop = O::and_(chr, O::cmpeq(char_pos, O::set1(10)));
      const W first = O::and_(chr, O::cmpeq(char_pos, one));
      const W data = O::andnot(O::or_(stop, first), chr);
      const W idle = O::and_(first, bit);
      const W start = O::andnot(bit, first);
      const W shifted = O::srli(O::add(shift, O::and_(O::and_(data, bit), O::set1(0x200))), 1);
      shift = O::blend(O::or_(data, start), shifted, shift);
      char_pos = O::andnot(O::or_(stop, idle), char_pos);
      if (O::any(stop)) {
        byte = O::blend(stop, O::and_(O::srli(shift, 1), O::set1(255)), byte);
        Emit(b, base, stop, byte);
        shift = O::andnot(stop, shift);
      }
    }
    St(b.car_h, base, ch);
    St(b.car_l, base, cl);
    St(b.prev_output, base, prev);
    St(b.clock_d, base, clock);
    St(b.countdown, base, countdown);
    St(b.since, base, since);
    St(b.taken, base, taken);
    St(b.edge_seen, base, edge_seen);
    St(b.alternations, base, alt);
    St(b.alt_cleared, base, alt_cleared);
    St(b.mark_run, base, mark);
    St(b.mark_cleared, base, mark_cleared);
    St(b.last_bit, base, last_bit);
    St(b.seizure, base, seizure);
    St(b.marked, base, marked);
    St(b.receiving, base, receiving);
    St(b.char_pos, base, char_pos);
    St(b.shift, base, shift);
    St(b.byte, base, byte);
  }

  // ---- DTMF: Goertzel bank, blocks evaluated lane by lane ----
  static void Dtmf(LaneBlock& b, int base) {
    // Filters 0-4 have coefficients of 16384 and more, whose products take
    // both halves; for 5-7 twice the coefficient fits a word, and the high
    // half of 2 c s is (c s) >> 15 (as in Fir).
    constexpr int kWide = 5;
    static_assert(taps::kDtmfCoef[kWide - 1] >= 16384 && taps::kDtmfCoef[kWide] < 16384);
    W coef[8], s2[8], s1[8];
    for (int f = 0; f < 8; ++f) {
      coef[f] = O::set1(f < kWide ? taps::kDtmfCoef[f] : 2 * taps::kDtmfCoef[f]);
      s2[f] = Ld(b.s2[f], base);
      s1[f] = Ld(b.s1[f], base);
    }
    const W even = O::set1(static_cast<int16_t>(0xFFFE));
    auto step = [&](W x) {
      for (int f = 0; f < 8; ++f) {
        const W t = f < kWide ? O::mult(coef[f], s1[f]) : O::mulhi(coef[f], s1[f]);
        const W s = O::add(O::and_(O::sub(x, s2[f]), even), O::add(t, t));
        s2[f] = s1[f];
        s1[f] = s;
      }
    };
    auto put = [&] {
      for (int f = 0; f < 8; ++f) {
        St(b.s2[f], base, s2[f]);
        St(b.s1[f], base, s1[f]);
      }
    };
    const uint32_t mine = (b.dtmf_lanes >> base) & ((1u << G) - 1);
    int t = 0;
    while (t < b.n) {
      int next = b.n;
      for (uint32_t bits = mine; bits != 0; bits &= bits - 1) {
        const int at = b.eval_at[base + __builtin_ctz(bits)];
        if (at < next) next = at;
      }
      for (; t < next; ++t) step(Ld(b.xd[t], base));
      if (t >= b.n) break;
      // Sample t closes the blocks of the lanes due now (it is not filtered
      // there) and is filtered by the others.
      put();
      uint32_t due = 0;
      for (uint32_t bits = mine; bits != 0; bits &= bits - 1) {
        const int i = __builtin_ctz(bits);
        if (b.eval_at[base + i] == t) {
          EvaluateLane(b, base + i);
          due |= 1u << (base + i);
        }
      }
      step(Ld(b.xd[t], base));
      const W cleared = Lanes(due, base);
      for (int f = 0; f < 8; ++f) {
        s2[f] = O::andnot(cleared, s2[f]);
        s1[f] = O::andnot(cleared, s1[f]);
      }
      ++t;
    }
    put();
  }

  static void Pass(LaneBlock& b, int base) {
    Prepare(b, base);
    Demodulate(b, base);
    Receive(b, base);
    Dtmf(b, base);
  }
};

}  // namespace
}  // namespace cardcore::lanes
