// The stand-in's own files (the call log, the state log, the video, the
// replay) and the one rule they follow: such a file never replaces a file
// that another run holds (locked, as the controller locks its trace script:
// flock, exclusive, without waiting), nor a file that is not one of its own
// kind. An existing non-empty regular file is of its kind when its bytes at
// the kind's offset are the kind's signature (a log's header, an MP4's "ftyp"
// box, the replay's first comment); an empty file, or one of its kind, may be
// replaced. A device or a FIFO is everybody's at once: neither locked nor
// checked.
// Compiled into both the stand-in and its MuJoCo module.
#ifndef HEXAPOD_SIM_OWN_FILE_H
#define HEXAPOD_SIM_OWN_FILE_H

#include <cstddef>
#include <string>

struct OwnFileKind {
  const char *what;       // "call log", as messages name it
  const char *signature;  // the bytes every file of this kind holds ...
  std::size_t offset;     // ... from this offset on
};

inline constexpr OwnFileKind CALL_LOG_FILE{"call log", "pass,call,device,value\n", 0};
inline constexpr OwnFileKind STATE_LOG_FILE{"state log", "# hexapod state log: ", 0};
// a state log written through gzip (a path ending in .gz): the gzip header's
// comment, which follows its 10 fixed bytes, names the kind
inline constexpr OwnFileKind STATE_LOG_GZ_FILE{"state log", "hexapod state log", 10};
inline constexpr OwnFileKind VIDEO_FILE{"video", "ftyp", 4};
inline constexpr OwnFileKind REPLAY_FILE{"replay", "// hexapod replay", 0};

// the kind of the state log at path: gzip when the path ends in ".gz"
inline const OwnFileKind &state_log_kind(const std::string &path) {
  return path.ends_with(".gz") ? STATE_LOG_GZ_FILE : STATE_LOG_FILE;
}

// the reason a lock held by another run gives
inline constexpr const char *OWN_FILE_IN_USE = "in use by another run";

// open path for writing as this run's file of kind: created if missing; a
// regular file is locked (for as long as the descriptor stays open), checked
// and emptied. The descriptor (close-on-exec), or -1 with a one-line reason.
int own_file_claim(const std::string &path, const OwnFileKind &kind, std::string &error);

// whether a file of kind may later replace what is at path (nothing, an
// empty file or one of its kind, held by no other run): for a file put in
// place by a rename at the end. false with a one-line reason.
bool own_file_may_replace(const std::string &path, const OwnFileKind &kind, std::string &error);

// A file put in place by a rename at the end is held by its run from the
// start: the file at its final name (an empty one made there when nothing
// is) is locked until the rename is done, so another run naming it, to
// rename onto it or to write it, is refused at its start. A rename replaces
// the file at the name, so the rename happens while this lock and the
// partial file's are both kept: the name is held throughout.

// the file at path held for a file of kind to replace at the end: opened
// (an empty file made when nothing is there: made), locked, still the file
// at path, and empty or of kind. The descriptor (close-on-exec), or -1 with
// a one-line reason (OWN_FILE_IN_USE when another run holds it); nothing is
// made then.
int own_file_hold(const std::string &path, const OwnFileKind &kind, bool &made, std::string &error);

// partial, this run's file of kind, renamed to path, which held holds: when
// path is still the held file it must still be empty or of kind, else
// what is there now is checked as own_file_may_replace checks it. false with
// a one-line reason (then nothing is renamed). The caller closes held and
// the partial file after.
bool own_file_put_in_place(int held, const std::string &partial, const std::string &path, const OwnFileKind &kind,
                           std::string &error);

// the hold given up without a rename: the empty file it made at path
// removed (when it is still there, still empty), the descriptor closed
void own_file_let_go(int held, const std::string &path, bool made);

// a regular file of this descriptor, locked by no other run: locked now;
// false with the reason (OWN_FILE_IN_USE, or the failed call's)
bool own_file_lock(int fd, std::string &error);

// A file put in place by a rename at the end is first written as a partial
// file beside it, PATH.XXXXXX.partial: made with exclusive creation under a
// random name (never a name planted beforehand), locked by this run, with the
// mode open(0666) would give. The descriptor and its name, or -1 with a
// one-line reason.
int own_file_partial(const std::string &path, std::string &name, std::string &error);

// A file put in place by a rename at the end, claimed by its run before it
// is written: its name held (own_file_hold), the partial files that ended
// runs left removed (own_file_remove_stale_partials) and its own partial
// file made (own_file_partial). The writer puts it in place at the end
// (own_file_put_in_place, then own_file_let_go) or drops it
// (own_file_drop).
struct OwnPartialFile {
  std::string path;     // the name it is put in place at
  int held = -1;        // the file at path, held until the rename
  bool made = false;    // ... an empty file this run made there
  std::string partial;  // the partial file's name
  int fd = -1;          // the partial file, locked by this run
};

// claim path for a file of kind written as a partial file; false with a
// one-line reason (then nothing is made or held). earlier_names: the stale
// partial files of an earlier version's names go too (the video's)
bool own_file_claim_partial(const std::string &path, const OwnFileKind &kind, OwnPartialFile &file,
                            std::string &error, bool earlier_names = false);

// the partial file removed and the name let go; its descriptor is the
// caller's to close
void own_file_drop(OwnPartialFile &file);

// a claim given up before its writer took it: dropped, its partial file's
// descriptor closed
void own_file_give_up(const OwnPartialFile &file);

// the partial files of path that ended runs left (a run killed by SIGKILL
// cannot remove its own), removed: in path's folder, PATH.XXXXXX.partial,
// and with earlier_names, PATH.PID.partial, the video's name in an earlier
// version (which did not lock it), whose PID no process has; each only a
// regular file (a link is neither followed nor removed) of this user's,
// locked by no run. A live run holds its own locked, and its name is unique.
void own_file_remove_stale_partials(const std::string &path, bool earlier_names = false);

#endif
