// Fuzz target: R8_RKF45 and R4_RKF45 driven by arbitrary call sequences
// (see rkf45_program.h). The first byte picks the precision. A crash, a
// memory error, a call past the evaluation limit, a broken status promise or
// an unexpected fatal exit is a finding.
#include <cstddef>
#include <cstdint>

#include "fuzz/bytes.h"
#include "fuzz/rkf45_program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Bytes in(data, size);
  const auto nothing = [](auto &) {};
  if (in.byte() & 1)
    rkf45_program::run<float>(in, nothing);
  else
    rkf45_program::run<double>(in, nothing);
  return 0;
}
