// The fatal side of the call sequences that rkf45_fuzz keeps away from: the
// fuzz target trusts would_be_fatal to tell which FLAG a call may not be
// given. Along seeded random programs, this test makes the call with every
// FLAG in a child process and checks the prediction both ways: a predicted
// fatal call ends the process with status 1 and its block on standard
// error, and any other call returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz/bytes.h"
#include "fuzz/rkf45_program.h"

namespace {

using rkf45_program::CallSetup;
using rkf45_program::Driver;

// the block a fatal call writes, after its blank line and header
template <typename Real>
std::string expected_block(const typename Driver<Real>::State &s, std::int32_t FLAG) {
  std::string text = std::string(RKF45_FATAL_BLANK) + Driver<Real>::FATAL_HEADER;
  if ((FLAG == 2 || FLAG == -2) && s.KFLAG == RKF45_PURE_RELATIVE) {
    for (const char *line : RKF45_FATAL_PURE_RELATIVE) text += line;
  } else if (FLAG == 2 || FLAG == -2) {
    for (const char *line : RKF45_FATAL_TOLERANCES_NOT_RAISED) text += line;
  } else {
    for (const char *line : RKF45_FATAL_NOT_ACKNOWLEDGED) text += line;
  }
  return text;
}

// which block: (i) after a 5, (ii) after a 6, (iii) not acknowledged
template <typename Real>
int block_kind(const typename Driver<Real>::State &s, std::int32_t FLAG) {
  if (FLAG == 2 || FLAG == -2) return s.KFLAG == RKF45_PURE_RELATIVE ? 0 : 1;
  return 2;
}

template <typename Real>
class FatalSide : public testing::Test {};

using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(FatalSide, Precisions);

// catches a continuation rule that the fuzz target's model gets wrong: a
// fatal call it would make, or a legal one it would never try
TYPED_TEST(FatalSide, PredictionMatchesTheDriverForEveryFlag) {
  using Real = TypeParam;
  constexpr int FATAL_CHECKS_PER_BLOCK = 12;
  constexpr int RETURNING_CHECKS = 60;
  int fatal_checks[3] = {0, 0, 0};
  int returning_checks = 0;
  std::mt19937_64 random(20261221);

  const auto observe = [&](const CallSetup<Real> &c) {
    const auto &state = Driver<Real>::state();
    for (std::int32_t flag : {-2, 2, 3, 4, 5, 6, 7, 8}) {
      const bool fatal = rkf45_program::would_be_fatal<Real>(state, flag, c.n, c.RELERR, c.ABSERR,
                                                            c.t, c.t_out);
      CallSetup<Real> copy = c;
      if (fatal) {
        int &done = fatal_checks[block_kind<Real>(state, flag)];
        if (done >= FATAL_CHECKS_PER_BLOCK) continue;
        ++done;
        EXPECT_EXIT(copy.call(flag), testing::ExitedWithCode(1),
                    testing::HasSubstr(expected_block<Real>(state, flag)))
            << "FLAG " << flag << " KFLAG " << state.KFLAG;
      } else if (returning_checks < RETURNING_CHECKS && random() % 16 == 0) {
        ++returning_checks;
        EXPECT_EXIT(
            {
              copy.call(flag);
              std::_Exit(0);
            },
            testing::ExitedWithCode(0), "")
            << "FLAG " << flag << " KFLAG " << state.KFLAG;
      }
    }
  };

  // seeded random programs until every block has been seen enough
  for (int program = 0; program < 20000; ++program) {
    if (fatal_checks[0] >= FATAL_CHECKS_PER_BLOCK && fatal_checks[1] >= FATAL_CHECKS_PER_BLOCK &&
        fatal_checks[2] >= FATAL_CHECKS_PER_BLOCK && returning_checks >= RETURNING_CHECKS)
      break;
    std::vector<std::uint8_t> bytes(random() % 256);
    for (auto &b : bytes) b = static_cast<std::uint8_t>(random());
    Bytes in(bytes.data(), bytes.size());
    rkf45_program::run<Real>(in, observe);
  }
  std::printf("fatal calls checked: %d, %d, %d (blocks i, ii, iii); returning calls: %d\n",
              fatal_checks[0], fatal_checks[1], fatal_checks[2], returning_checks);
  EXPECT_GE(fatal_checks[0], 1) << "no program reached block (i)";
  EXPECT_GE(fatal_checks[1], 1) << "no program reached block (ii)";
  EXPECT_GE(fatal_checks[2], 1) << "no program reached block (iii)";
  EXPECT_GE(returning_checks, 1);
}

}  // namespace
