// The loops for double, WIDTH components at a time, over GCC's vector type V
// of WIDTH doubles and Bits of as many 64-bit integers: included by
// rkf45_kernels.h once per width, inside the namespace that defines the three
// (quad: four, octo: eight). No include guard, no includes of its own.

RKF45_BODY V load(const double *p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
RKF45_BODY void store(double *p, const V &v) { __builtin_memcpy(p, &v, sizeof v); }
RKF45_BODY V splat(double x) {
  return [x]<int... j>(std::integer_sequence<int, j...>) RKF45_LAMBDA {
    return V{((void)j, x)...};
  }(std::make_integer_sequence<int, WIDTH>{});
}
// |x|: the sign bit cleared, as fabs does (-0 gives +0)
RKF45_BODY V abs(const V &x) {
  constexpr long long MAGNITUDE = 0x7fffffffffffffffLL;
  return V(Bits(x) & (Bits{} | MAGNITUDE));
}
// the larger and the smaller per lane, as `x > y ? x : y` and `x < y ? x : y`
RKF45_BODY V select(const Bits &mask, const V &x, const V &y) {
  return V((mask & Bits(x)) | (~mask & Bits(y)));
}
RKF45_BODY V larger(const V &x, const V &y) { return select(x > y, x, y); }
RKF45_BODY V smaller(const V &x, const V &y) { return select(x < y, x, y); }

// at(i) stores the group of components i..i+WIDTH-1, for every group of [0, n),
// n >= 4, the last one overlapping
// (n is an int, or a Fixed size: then every group is its own code with
// constant offsets, no counter and no branch)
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
RKF45_BODY void fifth_order_solution(Size n, const double *__restrict y, const double *__restrict k1,
                                     const double *__restrict k3, const double *__restrict k4,
                                     const double *__restrict k5, const double *__restrict k6,
                                     double m, double *__restrict out) {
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

