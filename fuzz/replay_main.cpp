// The fuzz targets without libFuzzer, for any compiler: replays the files
// given on the command line (a seed corpus folder, or single inputs such as a
// crash found by a fuzzing run), then RANDOM_INPUTS inputs of seeded
// pseudo-random bytes. Usage: <target>_replay [-random=N] [-seed=S] PATH...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

void replay(const std::vector<char> &bytes) {
  // a copy of exactly the input's size, so a read past its end shows
  std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

std::vector<char> contents(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char **argv) {
  long random_inputs = 0;
  unsigned long seed = 1;
  long files = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-random=", 8) == 0) {
      random_inputs = std::strtol(argv[i] + 8, nullptr, 10);
      continue;
    }
    if (std::strncmp(argv[i], "-seed=", 6) == 0) {
      seed = std::strtoul(argv[i] + 6, nullptr, 10);
      continue;
    }
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto &entry : std::filesystem::directory_iterator(path)) {
        if (!entry.is_regular_file()) continue;
        replay(contents(entry.path()));
        ++files;
      }
    } else {
      replay(contents(path));
      ++files;
    }
  }
  // random inputs of 0 to 512 bytes
  std::mt19937_64 random(seed);
  for (long i = 0; i < random_inputs; ++i) {
    std::vector<char> bytes(random() % 513);
    for (char &b : bytes) b = static_cast<char>(random());
    replay(bytes);
  }
  std::printf("replayed %ld files and %ld random inputs (seed %lu)\n", files, random_inputs, seed);
  return 0;
}
