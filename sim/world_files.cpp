// Finding world files by folder and by name.
#include "sim/world_files.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// every world includes the robot; alone it is no world
constexpr const char *ROBOT_FILE = "hexapod_robot.xml";

bool is_file(const fs::path &path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_world_name(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string file_of_name(const std::string &name) {
  return name == DEFAULT_WORLD_NAME ? DEFAULT_WORLD_FILE : name + ".xml";
}

}  // namespace

std::string worlds_folder() {
  std::vector<fs::path> candidates;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path dir = exe.parent_path();
    candidates.push_back(dir / ".." / "share" / "hexapod" / "worlds");
    candidates.push_back(dir / "worlds");
  }
#ifdef HEXAPOD_SIM_WORLDS_DIR
  candidates.emplace_back(HEXAPOD_SIM_WORLDS_DIR);
#endif
  for (const fs::path &folder : candidates)
    if (is_file(folder / DEFAULT_WORLD_FILE)) return folder.lexically_normal().string();
  return "";
}

std::vector<std::string> world_names(const std::string &folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file == ROBOT_FILE || !ends_with(file, ".xml") || !is_file(it->path())) continue;
    const std::string stem = file.substr(0, file.size() - 4);
    if (file == DEFAULT_WORLD_FILE)
      names.emplace_back(DEFAULT_WORLD_NAME);
    else if (is_world_name(stem) && stem != DEFAULT_WORLD_NAME)
      names.push_back(stem);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool resolve_world(const std::string &value, std::string &model_path, std::string &error) {
  model_path.clear();
  if (value == "none") return true;
  if (value.find('/') != std::string::npos || ends_with(value, ".xml")) {
    model_path = value;
    return true;
  }
  if (!is_world_name(value)) {
    error = "expected none, a model file (a path with '/' or ending in .xml) or a world name "
            "(lowercase letters, digits, _)";
    return false;
  }
  const std::string folder = worlds_folder();
  if (folder.empty()) {
    error = std::string("no worlds folder was found (none holds ") + DEFAULT_WORLD_FILE + ")";
    return false;
  }
  const fs::path path = fs::path(folder) / file_of_name(value);
  if (!is_file(path)) {
    std::string known;
    for (const std::string &name : world_names(folder)) known += (known.empty() ? "" : ", ") + name;
    error = "no world named " + value + " in " + folder + "; the worlds there: " + known;
    return false;
  }
  model_path = path.string();
  return true;
}
