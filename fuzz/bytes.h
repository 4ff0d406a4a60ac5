// A reader over a fuzzer's input: fixed-size values from the front, zeros
// once the bytes run out, so every byte string is a valid input.
#ifndef HEXAPOD_FUZZ_BYTES_H
#define HEXAPOD_FUZZ_BYTES_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class Bytes {
 public:
  Bytes(const std::uint8_t *data, std::size_t size) : data_(data), left_(size) {}

  bool empty() const { return left_ == 0; }
  std::size_t left() const { return left_; }

  std::uint8_t byte() {
    if (left_ == 0) return 0;
    --left_;
    return *data_++;
  }
  // little-endian; each part read in its own statement (operand order is
  // unspecified in C++)
  std::uint16_t u16() {
    const std::uint16_t lo = byte();
    const std::uint16_t hi = byte();
    return static_cast<std::uint16_t>(lo | (hi << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t lo = u16();
    const std::uint32_t hi = u16();
    return lo | (hi << 16);
  }
  std::uint64_t u64() {
    const std::uint64_t lo = u32();
    const std::uint64_t hi = u32();
    return lo | (hi << 32);
  }

  // any bit pattern: NaNs of both signs, infinities, subnormals included
  double any_double() { return std::bit_cast<double>(u64()); }
  float any_float() { return std::bit_cast<float>(u32()); }

  // up to max bytes as text, without zero bytes (a C string would end there)
  std::string text(std::size_t max) {
    std::string s;
    const std::size_t n = byte() % (max + 1);
    for (std::size_t i = 0; i < n && !empty(); ++i) {
      const char c = static_cast<char>(byte());
      s.push_back(c == '\0' ? '0' : c);
    }
    return s;
  }

 private:
  const std::uint8_t *data_;
  std::size_t left_;
};

#endif
