// The video as the stand-in sets it up, before the MuJoCo module records
// into its file (sim/engine.h's video_open): the size of
// HEXAPOD_SIM_VIDEO_SIZE read, the path claimed by sim/own_file.h's rule as
// the replay's is (its name held from the start, an empty file made there
// when nothing is, its partial file made beside it), and the caption saying
// what the run is. The module never decides what a path may be, nor reads
// the controller's argument.
#ifndef HEXAPOD_SIM_VIDEO_FILE_H
#define HEXAPOD_SIM_VIDEO_FILE_H

#include <string>

#include "sim/own_file.h"

// the sizes a video may have: even numbers of pixels, a side from 16 to 4096
inline constexpr int VIDEO_MIN_SIZE = 16;
inline constexpr int VIDEO_MAX_SIZE = 4096;

// the size "WIDTHxHEIGHT" (sim/engine.h's default for nullptr); false with
// the reason, the setting not named
bool video_parse_size(const char *text, int &width, int &height, std::string &reason);

// path claimed for this run's video: a name ending in .mp4 (the file is
// replaced at the end: such a name can never be the run's trace script,
// summary or logs), held by no other run, nothing but an empty file or an
// MP4 there; the partial files that ended runs left (of an earlier
// version's names too) removed. false with the refusal's one line, the
// setting or the path named in it (then nothing is made or held).
bool video_claim(const std::string &path, OwnPartialFile &claimed, std::string &error);

// the frames' caption: the phase lag the controller walks at, its argv[1]
// read as C's atof reads it ("phase lag 60 deg"); "" without an argument
std::string video_phase_caption();

#endif
