// The integrator's numerics, private to rkf45.cpp: the Fehlberg step's stage
// loops, the driver's error test, and the choice between the baseline and the
// AVX2 compilation of both. No state of the driver lives here.
//
// Rounding rules. Every operation rounds to nearest, with no fused
// multiply-add and no reassociation (-ffp-contract=off): the groupings below
// are the method's. For Real = double every cast is a no-op; for float:
//   stage 2 (m2, its input state, its time) is float throughout;
//   m3 = (3h)/32 in double from h, rounded to float once;
//   m4..m7 are float quotients h/2197 etc., never products with a reciprocal;
//   the input states of stages 3..6 and the solution are whole double
//   expressions of the widened components and multiplier, rounded once when
//   stored; the times t + 3h/8, t + 12h/13, t + h/2 in double, rounded for
//   the call; the time t + h is a float sum;
//   the error test's weight w and estimate e are formed in double and rounded
//   to float, their quotient and the running maximum are float.
//
// Loops. No component depends on another and the vectors passed to one loop
// never overlap, so a loop may process several components at once without
// changing any component's result: double systems of four components or more
// go four at a time (quad below), everything else one at a time, vectorised
// by the compiler where it can.
#ifndef HEXAPOD_RKF45_RKF45_KERNELS_H
#define HEXAPOD_RKF45_RKF45_KERNELS_H

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace rkf45_kernels {

// ---------------------------------------------------------------------------
// the two compilations: the baseline instruction set, and 256-bit vectors
// (AVX2), chosen once per process by what the processor has. Both perform the
// same operations on each component in the same order, so the results are the
// same bits; only the number of components processed at once differs.

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define RKF45_WIDE_VECTORS 1
#define RKF45_BODY [[gnu::always_inline]] inline
#define RKF45_LAMBDA __attribute__((always_inline))
#define RKF45_WIDE __attribute__((target("avx2")))
// false once the baseline loops have been asked for
inline bool wide_vectors_allowed = true;
inline bool wide_vectors() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available && wide_vectors_allowed;
}
#else
#define RKF45_WIDE_VECTORS 0
#define RKF45_BODY inline
#define RKF45_LAMBDA
inline bool wide_vectors() { return false; }
#endif

// asks for the wide loops (where the processor has them) or the baseline
// ones; returns whether the wide ones are in use now
inline bool allow_wide_vectors(bool enabled) {
#if RKF45_WIDE_VECTORS
  wide_vectors_allowed = enabled;
#else
  (void)enabled;
#endif
  return wide_vectors();
}

// ---------------------------------------------------------------------------
// the loops for double, four components at a time (GCC's vector types:
// one 256-bit register in the AVX2 compilation, two 128-bit ones in the
// baseline), for systems of four components or more. A size that is not a
// multiple of four ends with the last four components, overlapping the
// group before: recomputing a component from the same inputs stores the
// same bits. Every lane performs the scalar formula's operations in the
// scalar order, so each component is the one the one-at-a-time loops below
// give.

// (every function here is inlined: no 256-bit value crosses a call, so GCC's
// note on the ABI of passing one without AVX does not apply; GCC gives it at
// the end of the including file, so it is silenced for that file)
#pragma GCC diagnostic ignored "-Wpsabi"
namespace quad {

using V = double __attribute__((vector_size(32)));
using Bits = long long __attribute__((vector_size(32)));
inline constexpr int WIDTH = 4;

RKF45_BODY V load(const double *p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
RKF45_BODY void store(double *p, const V &v) { __builtin_memcpy(p, &v, sizeof v); }
RKF45_BODY V splat(double x) { return V{x, x, x, x}; }
// |x|: the sign bit cleared, as fabs does (-0 gives +0)
RKF45_BODY V abs(const V &x) {
  constexpr long long MAGNITUDE = 0x7fffffffffffffffLL;
  return V(Bits(x) & Bits{MAGNITUDE, MAGNITUDE, MAGNITUDE, MAGNITUDE});
}
// the larger and the smaller per lane, as `x > y ? x : y` and `x < y ? x : y`
RKF45_BODY V select(const Bits &mask, const V &x, const V &y) {
  return V((mask & Bits(x)) | (~mask & Bits(y)));
}
RKF45_BODY V larger(const V &x, const V &y) { return select(x > y, x, y); }
RKF45_BODY V smaller(const V &x, const V &y) { return select(x < y, x, y); }

// A size n is an int, or a Fixed size: then every group is its own code with
// constant offsets, no counter and no branch.
template <int N>
using Fixed = std::integral_constant<int, N>;
template <typename Size>
inline constexpr bool is_fixed = !std::is_same_v<Size, int>;

// the groups that start at a multiple of four and end within [0, n)
template <typename Size, typename Group>
RKF45_BODY void for_whole_groups(Size n, const Group &at) {
  if constexpr (is_fixed<Size>) {
    [&]<int... g>(std::integer_sequence<int, g...>) RKF45_LAMBDA {
      (at(g * WIDTH), ...);
    }(std::make_integer_sequence<int, Size::value / WIDTH>{});
  } else {
    for (int i = 0; i + WIDTH <= n; i += WIDTH) at(i);
  }
}

// at(i) stores the group of components i..i+3, for every group of [0, n),
// n >= 4, the last one overlapping
template <typename Size, typename Group>
RKF45_BODY void for_groups(Size n, const Group &at) {
  for_whole_groups(n, at);
  if (n % WIDTH != 0) at(n - WIDTH);
}

template <typename Size>
RKF45_BODY void stage2_input(Size n, const double *__restrict y, const double *__restrict k1,
                             double m, double *__restrict out) {
  const V vm = splat(m);
  for_groups(n, [=](int i) RKF45_LAMBDA { store(out + i, load(k1 + i) * vm + load(y + i)); });
}

template <typename Size>
RKF45_BODY void stage3_input(Size n, const double *__restrict y, const double *__restrict k1,
                             const double *__restrict k2, double m, double *__restrict out) {
  const V vm = splat(m);
  for_groups(n, [=](int i) RKF45_LAMBDA {
    store(out + i, (splat(3) * load(k2 + i) + load(k1 + i)) * vm + load(y + i));
  });
}

template <typename Size>
RKF45_BODY void stage4_input(Size n, const double *__restrict y, const double *__restrict k1,
                             const double *__restrict k2, const double *__restrict k3, double m,
                             double *__restrict out) {
  const V vm = splat(m);
  for_groups(n, [=](int i) RKF45_LAMBDA {
    store(out + i, ((splat(7296) * load(k3 + i) - splat(7200) * load(k2 + i)) +
                    splat(1932) * load(k1 + i)) *
                           vm +
                       load(y + i));
  });
}

template <typename Size>
RKF45_BODY void stage5_input(Size n, const double *__restrict y, const double *__restrict k1,
                             const double *__restrict k2, const double *__restrict k3,
                             const double *__restrict k4, double m, double *__restrict out) {
  const V vm = splat(m);
  for_groups(n, [=](int i) RKF45_LAMBDA {
    store(out + i, ((splat(8341) * load(k1 + i) - splat(845) * load(k4 + i)) +
                    (splat(29440) * load(k3 + i) - splat(32832) * load(k2 + i))) *
                           vm +
                       load(y + i));
  });
}

// in place over k2: the overlapping last group would read slots already
// rewritten, so it is formed first and stored last
template <typename Size>
RKF45_BODY void stage6_input(Size n, const double *__restrict y, const double *__restrict k1,
                             double *__restrict k2_then_out, const double *__restrict k3,
                             const double *__restrict k4, const double *__restrict k5, double m) {
  const V vm = splat(m);
  const auto input = [=](int i) RKF45_LAMBDA {
    return (((splat(9295) * load(k4 + i) - splat(5643) * load(k5 + i)) +
             splat(-6080) * load(k1 + i)) +
            (splat(41040) * load(k2_then_out + i) - splat(28352) * load(k3 + i))) *
               vm +
           load(y + i);
  };
  const V last = input(n - WIDTH);
  for_whole_groups(n, [=](int i) RKF45_LAMBDA { store(k2_then_out + i, input(i)); });
  store(k2_then_out + n - WIDTH, last);
}

RKF45_BODY V fifth_order(const double *__restrict y, const double *__restrict k1,
                         const double *__restrict k3, const double *__restrict k4,
                         const double *__restrict k5, const double *__restrict k6, const V &m,
                         int i) {
  return (((splat(3855735) * load(k4 + i) - splat(1371249) * load(k5 + i)) +
           splat(902880) * load(k1 + i)) +
          (splat(277020) * load(k6 + i) + splat(3953664) * load(k3 + i))) *
             m +
         load(y + i);
}

template <typename Size>
RKF45_BODY void fifth_order_solution(Size n, const double *__restrict y,
                                     const double *__restrict k1, const double *__restrict k3,
                                     const double *__restrict k4, const double *__restrict k5,
                                     const double *__restrict k6, double m,
                                     double *__restrict out) {
  const V vm = splat(m);
  for_groups(n, [=](int i) RKF45_LAMBDA {
    store(out + i, fifth_order(y, k1, k3, k4, k5, k6, vm, i));
  });
}

// The solution and, in the same pass, the driver's M for the usual case:
// every weight positive and no ratio NaN. Then the ratios are +0 or more
// (e >= 0, w > 0) and M is their largest, in whatever order it is taken.
// Two witnesses tell the usual case: the least weight, and the sum of every
// ratio and weight, which is NaN when any of them is (none is below 0, so
// no inf - inf). Returns false, the solution stored all the same, when a
// witness fails: the driver then scans in component order (largest_ratio
// below).
template <typename Size>
RKF45_BODY bool solution_and_largest_ratio(Size n, const double *__restrict y,
                                           const double *__restrict k1,
                                           const double *__restrict k3,
                                           const double *__restrict k4,
                                           const double *__restrict k5,
                                           const double *__restrict k6, double m, double a,
                                           double *__restrict solution, double *M) {
  const V vm = splat(m), va = splat(a);
  V largest = splat(0), least_weight = splat(1), witness = splat(0);
  for_groups(n, [&](int i) RKF45_LAMBDA {
    const V s = fifth_order(y, k1, k3, k4, k5, k6, vm, i);
    store(solution + i, s);
    const V w = (abs(load(y + i)) + abs(s)) + va;
    const V e = abs((splat(22528) * load(k3 + i) - splat(27360) * load(k6 + i)) +
                    ((splat(21970) * load(k4 + i) - splat(15048) * load(k5 + i)) +
                     splat(-2090) * load(k1 + i)));
    const V ratio = e / w;
    largest = larger(largest, ratio);
    least_weight = smaller(least_weight, w);
    witness = (witness + ratio) + w;
  });
  double best = 0.0, sum = 0.0;
  bool positive = true;
  for (int j = 0; j < WIDTH; ++j) {
    best = best > largest[j] ? best : largest[j];
    positive = positive && least_weight[j] > 0.0;
    sum = sum + witness[j];
  }
  *M = best;
  return positive && !std::isnan(sum);
}

}  // namespace quad

// ---------------------------------------------------------------------------
// the stage loops: k1 = yp, k2 = work1 (until stage 6), k3..k6 = work2..work5;
// double systems of four components or more go four at a time

template <typename Real, typename Size>
RKF45_BODY void stage2_input(Size n, const Real *__restrict y, const Real *__restrict k1, Real m,
                             Real *__restrict out) {
  if constexpr (std::is_same_v<Real, double>) {
    if (n >= quad::WIDTH) return quad::stage2_input(n, y, k1, m, out);
  }
  for (int i = 0; i < n; ++i) out[i] = k1[i] * m + y[i];
}

template <typename Real, typename Size>
RKF45_BODY void stage3_input(Size n, const Real *__restrict y, const Real *__restrict k1,
                             const Real *__restrict k2, Real m, Real *__restrict out) {
  if constexpr (std::is_same_v<Real, double>) {
    if (n >= quad::WIDTH) return quad::stage3_input(n, y, k1, k2, m, out);
  }
  using W = double;
  for (int i = 0; i < n; ++i) out[i] = Real((W(3) * W(k2[i]) + W(k1[i])) * W(m) + W(y[i]));
}

template <typename Real, typename Size>
RKF45_BODY void stage4_input(Size n, const Real *__restrict y, const Real *__restrict k1,
                             const Real *__restrict k2, const Real *__restrict k3, Real m,
                             Real *__restrict out) {
  if constexpr (std::is_same_v<Real, double>) {
    if (n >= quad::WIDTH) return quad::stage4_input(n, y, k1, k2, k3, m, out);
  }
  using W = double;
  for (int i = 0; i < n; ++i) {
    out[i] = Real(((W(7296) * W(k3[i]) - W(7200) * W(k2[i])) + W(1932) * W(k1[i])) * W(m) +
                  W(y[i]));
  }
}

template <typename Real, typename Size>
RKF45_BODY void stage5_input(Size n, const Real *__restrict y, const Real *__restrict k1,
                             const Real *__restrict k2, const Real *__restrict k3,
                             const Real *__restrict k4, Real m, Real *__restrict out) {
  if constexpr (std::is_same_v<Real, double>) {
    if (n >= quad::WIDTH) return quad::stage5_input(n, y, k1, k2, k3, k4, m, out);
  }
  using W = double;
  for (int i = 0; i < n; ++i) {
    out[i] = Real(((W(8341) * W(k1[i]) - W(845) * W(k4[i])) +
                   (W(29440) * W(k3[i]) - W(32832) * W(k2[i]))) *
                      W(m) +
                  W(y[i]));
  }
}

// k2_then_out holds k2 on entry and the input state on return: each
// component's k2 is read before its slot is written
template <typename Real, typename Size>
RKF45_BODY void stage6_input(Size n, const Real *__restrict y, const Real *__restrict k1,
                             Real *__restrict k2_then_out, const Real *__restrict k3,
                             const Real *__restrict k4, const Real *__restrict k5, Real m) {
  if constexpr (std::is_same_v<Real, double>) {
    if (n >= quad::WIDTH) return quad::stage6_input(n, y, k1, k2_then_out, k3, k4, k5, m);
  }
  using W = double;
  for (int i = 0; i < n; ++i) {
    k2_then_out[i] =
        Real((((W(9295) * W(k4[i]) - W(5643) * W(k5[i])) + W(-6080) * W(k1[i])) +
              (W(41040) * W(k2_then_out[i]) - W(28352) * W(k3[i]))) *
                 W(m) +
             W(y[i]));
  }
}

// the fifth-order solution (k2 has weight 0)
template <typename Real, typename Size>
RKF45_BODY void fifth_order_solution(Size n, const Real *__restrict y, const Real *__restrict k1,
                                     const Real *__restrict k3, const Real *__restrict k4,
                                     const Real *__restrict k5, const Real *__restrict k6, Real m,
                                     Real *__restrict out) {
  if constexpr (std::is_same_v<Real, double>) {
    if (n >= quad::WIDTH) return quad::fifth_order_solution(n, y, k1, k3, k4, k5, k6, m, out);
  }
  using W = double;
  for (int i = 0; i < n; ++i) {
    out[i] = Real((((W(3855735) * W(k4[i]) - W(1371249) * W(k5[i])) + W(902880) * W(k1[i])) +
                   (W(277020) * W(k6[i]) + W(3953664) * W(k3[i]))) *
                      W(m) +
                  W(y[i]));
  }
}

// ---------------------------------------------------------------------------
// the driver's error test, per component: the weight w = |y| + |solution| + a
// and the ratio e / w of the error estimate e (Fehlberg's fourth- and
// fifth-order formulas' difference, over |h| / 752400) to it, a block of
// components at a time; then M, the largest ratio in component order: M
// starts at 0 and takes each ratio unless M > ratio (so a NaN ratio replaces
// M), and the first w <= 0 ends the call with 5.
enum class Scan { LARGEST, NOT_POSITIVE_WEIGHT };

inline constexpr int ERROR_BLOCK = 32;

// w and e are formed in double and rounded to Real, the quotient in Real. A
// ratio whose weight is not positive is formed all the same (never used).
template <typename Real>
RKF45_BODY void error_ratios(int n, const Real *__restrict y, const Real *__restrict solution,
                             const Real *__restrict k1, const Real *__restrict k3,
                             const Real *__restrict k4, const Real *__restrict k5,
                             const Real *__restrict k6, Real a, Real *__restrict w_out,
                             Real *__restrict ratio_out) {
  for (int i = 0; i < n; ++i) {
    const Real w = Real(std::fabs(double(y[i])) + std::fabs(double(solution[i])) + double(a));
    const Real e = Real(std::fabs(
        (22528.0 * double(k3[i]) - 27360.0 * double(k6[i])) +
        ((21970.0 * double(k4[i]) - 15048.0 * double(k5[i])) + -2090.0 * double(k1[i]))));
    w_out[i] = w;
    ratio_out[i] = e / w;
  }
}

template <typename Real>
RKF45_BODY Scan largest_ratio(int n, const Real *y, const Real *solution, const Real *k1,
                              const Real *k3, const Real *k4, const Real *k5, const Real *k6,
                              Real a, Real *M) {
  Real largest = Real(0);
  for (int k0 = 0; k0 < n; k0 += ERROR_BLOCK) {
    const int m = n - k0 < ERROR_BLOCK ? n - k0 : ERROR_BLOCK;
    Real w[ERROR_BLOCK], ratio[ERROR_BLOCK];
    error_ratios(m, y + k0, solution + k0, k1 + k0, k3 + k0, k4 + k0, k5 + k0, k6 + k0, a, w,
                 ratio);
    for (int k = 0; k < m; ++k) {
      if (w[k] <= Real(0)) return Scan::NOT_POSITIVE_WEIGHT;
      if (!(largest > ratio[k])) largest = ratio[k];
    }
  }
  *M = largest;
  return Scan::LARGEST;
}

// ---------------------------------------------------------------------------
// one Fehlberg step from (t, y) with yp = k1 and signed step h: five
// evaluations of f, in the method's order, with the stated vectors

// stages 2 to 6: k2 into work1, then k3..k6 into work2..work5; work1 ends
// holding stage 6's input state
template <typename Real, typename Function, typename Size>
RKF45_BODY void fehlberg_stages(Function f, Size n, const Real y[], Real t, Real h, const Real yp[],
                                Real work1[], Real work2[], Real work3[], Real work4[],
                                Real work5[]) {
  using W = double;  // the working precision of the wide expressions

  // stage 2 at t + h/4: work5 = y + (h/4) k1; k2 into work1
  const Real m2 = h / Real(4);
  stage2_input(n, y, yp, m2, work5);
  f(m2 + t, work5, work1);

  // stage 3 at t + 3h/8, with 3h formed once: k3 into work2
  const W h3 = W(3) * W(h);
  const Real m3 = Real(h3 / W(32));
  stage3_input(n, y, yp, work1, m3, work5);
  f(Real(h3 / W(8) + W(t)), work5, work2);

  // stage 4 at t + 12h/13: k4 into work3
  const Real m4 = h / Real(2197);
  stage4_input(n, y, yp, work1, work2, m4, work5);
  f(Real((W(12) * W(h)) / W(13) + W(t)), work5, work3);

  // stage 5 at t + h: k5 into work4
  const Real m5 = h / Real(4104);
  stage5_input(n, y, yp, work1, work2, work3, m5, work5);
  f(h + t, work5, work4);

  // stage 6 at t + h/2: its input state replaces k2 in work1; k6 into work5
  const Real m6 = h / Real(20520);
  stage6_input(n, y, yp, work1, work2, work3, work4, m6);
  f(Real(W(h) / W(2) + W(t)), work1, work5);
}

// the public step: the stages, then the fifth-order solution (which reads
// no work1, so solution may be work1)
template <typename Real, typename Function>
RKF45_BODY void fehlberg_step_body(Function f, int n, const Real y[], Real t, Real h,
                                   const Real yp[], Real work1[], Real work2[], Real work3[],
                                   Real work4[], Real work5[], Real solution[]) {
  fehlberg_stages(f, n, y, t, h, yp, work1, work2, work3, work4, work5);
  const Real m7 = h / Real(7618050);
  fifth_order_solution(n, y, yp, work2, work3, work4, work5, m7, solution);
}

// the driver's attempt over its work arrays work = work1..work5, n each in
// turn: the step with its solution in work1, then the error test (for double
// systems in the same pass as the solution, when the usual case holds);
// a = ABSERR * 2 / RELERR
// the size the loops are also compiled for with every offset a constant: the
// controller's oscillator network (a double system of this size takes them;
// any other size the loops over a run-time n, with the same bits)
inline constexpr int FIXED_SIZE = 23;

// the attempt of a double system of four components or more, n an int or a
// quad::Fixed size
template <typename Function, typename Size>
RKF45_BODY Scan quad_attempt(Function f, Size n, const double y[], double t, double h,
                             const double yp[], double work[], double a, double *M) {
  double *const work1 = work, *const work2 = work + n, *const work3 = work + 2 * n;
  double *const work4 = work + 3 * n, *const work5 = work + 4 * n;
  fehlberg_stages(f, n, y, t, h, yp, work1, work2, work3, work4, work5);
  const double m7 = h / 7618050.0;
  if (quad::solution_and_largest_ratio(n, y, yp, work2, work3, work4, work5, m7, a, work1, M))
    return Scan::LARGEST;
  return largest_ratio(int(n), y, work1, yp, work2, work3, work4, work5, a, M);
}

template <typename Real, typename Function>
RKF45_BODY Scan attempt_body(Function f, int n, const Real y[], Real t, Real h, const Real yp[],
                             Real work[], Real a, Real *M) {
  if constexpr (std::is_same_v<Real, double>) {
    if (n == FIXED_SIZE) return quad_attempt(f, quad::Fixed<FIXED_SIZE>{}, y, t, h, yp, work, a, M);
    if (n >= quad::WIDTH) return quad_attempt(f, n, y, t, h, yp, work, a, M);
  }
  Real *const work1 = work, *const work2 = work + n, *const work3 = work + 2 * n;
  Real *const work4 = work + 3 * n, *const work5 = work + 4 * n;
  fehlberg_step_body(f, n, y, t, h, yp, work1, work2, work3, work4, work5, work1);
  return largest_ratio(n, y, work1, yp, work2, work3, work4, work5, a, M);
}

#if RKF45_WIDE_VECTORS
template <typename Real, typename Function>
RKF45_WIDE void fehlberg_step_wide(Function f, int n, const Real y[], Real t, Real h,
                                   const Real yp[], Real work1[], Real work2[], Real work3[],
                                   Real work4[], Real work5[], Real solution[]) {
  fehlberg_step_body(f, n, y, t, h, yp, work1, work2, work3, work4, work5, solution);
}

template <typename Real, typename Function>
RKF45_WIDE Scan attempt_wide(Function f, int n, const Real y[], Real t, Real h, const Real yp[],
                             Real work[], Real a, Real *M) {
  return attempt_body(f, n, y, t, h, yp, work, a, M);
}
#endif

// the entry points of the numerics, each choosing its compilation (a
// compilation with AVX2 throughout has only the one, inlined into the driver)
#if RKF45_WIDE_VECTORS && !defined(__AVX2__)
#define RKF45_CHOOSE_COMPILATION 1
#else
#define RKF45_CHOOSE_COMPILATION 0
#endif

template <typename Real, typename Function>
void fehlberg_step(Function f, int n, const Real y[], Real t, Real h, const Real yp[],
                   Real work1[], Real work2[], Real work3[], Real work4[], Real work5[],
                   Real solution[]) {
#if RKF45_CHOOSE_COMPILATION
  if (wide_vectors()) {
    fehlberg_step_wide(f, n, y, t, h, yp, work1, work2, work3, work4, work5, solution);
    return;
  }
#endif
  fehlberg_step_body(f, n, y, t, h, yp, work1, work2, work3, work4, work5, solution);
}

// one attempt of the driver: work1 = the candidate solution, work2..work5 =
// k3..k6, *M = the largest error ratio (unless a weight is not positive)
template <typename Real, typename Function>
RKF45_BODY Scan fehlberg_attempt(Function f, int n, const Real y[], Real t, Real h,
                                 const Real yp[], Real work[], Real a, Real *M) {
#if RKF45_CHOOSE_COMPILATION
  if (wide_vectors()) return attempt_wide(f, n, y, t, h, yp, work, a, M);
#endif
  return attempt_body(f, n, y, t, h, yp, work, a, M);
}

// the accepted solution into y: for the network, in groups with constant offsets
template <typename Real>
RKF45_BODY void copy_state(int n, const Real *__restrict from, Real *__restrict to) {
  if constexpr (std::is_same_v<Real, double>) {
    if (n == FIXED_SIZE) {
      quad::for_groups(quad::Fixed<FIXED_SIZE>{},
                       [=](int i) RKF45_LAMBDA { quad::store(to + i, quad::load(from + i)); });
      return;
    }
  }
  __builtin_memcpy(to, from, std::size_t(n) * sizeof(Real));
}

}  // namespace rkf45_kernels

#endif
