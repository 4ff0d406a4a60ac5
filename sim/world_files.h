// Where the stand-in finds its world files, and what HEXAPOD_SIM_WORLD names.
// Plain file lookups: nothing here needs the physics engine.
#ifndef HEXAPOD_SIM_WORLD_FILES_H
#define HEXAPOD_SIM_WORLD_FILES_H

#include <string>
#include <vector>

// the flat world, the default, and the file it names
inline constexpr const char *DEFAULT_WORLD_NAME = "flat";
inline constexpr const char *DEFAULT_WORLD_FILE = "hexapod.xml";

// the worlds folder: share/hexapod/worlds of an installed tree, else worlds/
// beside the executable, else the source tree's; the first of them that
// holds the flat world. "" when none does.
std::string worlds_folder();

// the world names a folder holds, sorted: flat for hexapod.xml, N for N.xml
// (N of lowercase letters, digits and _), without the robot that every world
// includes
std::vector<std::string> world_names(const std::string &folder);

// what a HEXAPOD_SIM_WORLD value selects: "none" gives "" (the physics-free
// robot); a value with a '/' or ending in .xml is a model file, taken as it
// is; a name is its file in the worlds folder. false with a one-line reason
// for a name that is not there, or a value that is none of these.
bool resolve_world(const std::string &value, std::string &model_path, std::string &error);

#endif
