// hexapod_world_files WORLD: what the stand-in loads for HEXAPOD_SIM_WORLD=WORLD
// (run from the folder the run runs in; "" for the default world) as one
// JSON object on standard output, for the tools' record of a run's world
// (tools/hexapod/io/worldfiles.py hashes the files):
//   {"world_file": PATH, "text": TEXT, "files": [PATH, ...]}
// world_file is the model file loaded (null for none: the physics-free robot,
// or a world the stand-in refuses); text the MJCF text made of a world's
// parameters (null for a model file, read from world_file); files every file
// the world pulls in, in the order read: its includes (and theirs), then
// each texture, mesh or height field at every place it may be read from
// that holds something, and at the one place it is read from unmoved. It
// lives beside the controller, so that it finds the worlds folder the
// controller's stand-in finds. The seed is no part of a world's text.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sim/engine.h"
#include "sim/world_files.h"

namespace fs = std::filesystem;

namespace {

// text as a JSON string: quotes, backslashes and control characters
// escaped, any other byte as it is
std::string json_string(const std::string &text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto ch = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (ch < 0x20 || ch == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", ch);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + '"';
}

// a path as the record names it: absolute, without . and ..
std::string absolute_path(const std::string &path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return (ec ? fs::path(path) : p).lexically_normal().string();
}

bool lexists(const std::string &path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hexapod_world_files WORLD (as HEXAPOD_SIM_WORLD gives it; \"\" for the default)\n");
    return 2;
  }
  WorldSpec spec;
  std::string error;
  const std::string world = argv[1];
  bool known = true;
  if (!world.empty()) {
    known = resolve_world(world, nullptr, spec, error);
  } else if (engine_has_physics()) {
    spec.path = default_world_path();
    spec.named = true;
  }
  std::string world_file, text = spec.text;
  std::vector<std::string> files;
  if (known && !spec.path.empty()) {
    world_file = absolute_path(spec.path);
    // a model file that cannot be read is loaded by none of its files
    if (text.empty() && !read_regular_file(world_file, text, error)) text.clear();
    const std::string world_folder = fs::path(world_file).parent_path().string();
    std::vector<std::pair<std::string, std::string>> borrowed;
    // two files of one name: the stand-in refuses the world, having read none
    if (world_borrowed_files(text, world_folder, worlds_folder(), borrowed, error)) {
      for (const WorldFileRead &file : world_files_read(text, world_folder, borrowed)) {
        bool listed = false;
        for (const std::string &f : files) listed = listed || f == file.path;
        // a place it may be read from that holds nothing is not one it is read from
        if (!listed && (file.first || lexists(file.path))) files.push_back(file.path);
      }
    }
  }
  // a world made of parameters as the stand-in loads it, with the servo
  // robot's floor pairs
  const std::string made = world_has_floor_pairs(spec) ? world_text_with_floor_pairs(spec.text) : spec.text;
  std::printf("{\"world_file\": %s, \"text\": %s, \"files\": [", world_file.empty() ? "null" : json_string(world_file).c_str(),
              spec.text.empty() ? "null" : json_string(made).c_str());
  for (std::size_t i = 0; i < files.size(); ++i) std::printf("%s%s", i ? ", " : "", json_string(files[i]).c_str());
  std::printf("]}\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
