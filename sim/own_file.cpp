// The stand-in's own files: claimed, or checked before a rename, by one rule.
#include "sim/own_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

namespace {

// a partial file's name: PATH + ".XXXXXX" + PARTIAL_END
constexpr const char *PARTIAL_END = ".partial";
constexpr int PARTIAL_RANDOM = 6;  // the X's mkostemps replaces

// whether the regular file open as read_fd (info its fstat) is empty or of kind
bool empty_or_of_kind(int read_fd, const struct stat &info, const OwnFileKind &kind) {
  if (info.st_size == 0) return true;
  const std::size_t length = std::strlen(kind.signature);
  std::string bytes(length, '\0');
  const ssize_t n = pread(read_fd, bytes.data(), length, static_cast<off_t>(kind.offset));
  return n == static_cast<ssize_t>(length) && bytes == kind.signature;
}

std::string not_of_kind(const OwnFileKind &kind) {
  return std::string("holds something other than a ") + kind.what + "; choose another file";
}

}  // namespace

bool own_file_lock(int fd, std::string &error) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  error = errno == EWOULDBLOCK ? OWN_FILE_IN_USE : std::strerror(errno);
  return false;
}

int own_file_claim(const std::string &path, const OwnFileKind &kind, std::string &error) {
  // 1. without truncating: the file may be another run's
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  const auto turn_down = [&](const std::string &reason) {
    error = reason;
    close(fd);
    return -1;
  };
  struct stat info {};
  if (fstat(fd, &info) != 0) return turn_down(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fd;
  // 2. held by this run from here on, then looked at through a second
  // descriptor of the same file (the first may not read)
  if (!own_file_lock(fd, error)) return turn_down(error);
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat seen {};
  if (reader < 0 || fstat(reader, &seen) != 0 || seen.st_dev != info.st_dev || seen.st_ino != info.st_ino) {
    // another file there now: one a run put in place by a rename since the
    // open (it held the file opened until then)
    const std::string reason = reader >= 0 && fstat(reader, &seen) == 0
                                   ? std::string(OWN_FILE_IN_USE)
                                   : std::string("cannot read it to see whether it is a ") + kind.what;
    if (reader >= 0) close(reader);
    return turn_down(reason);
  }
  const bool replaceable = empty_or_of_kind(reader, seen, kind);
  close(reader);
  if (!replaceable) return turn_down(not_of_kind(kind));
  // 3. emptied, now that it is ours
  if (ftruncate(fd, 0) != 0) return turn_down(std::strerror(errno));
  return fd;
}

bool own_file_may_replace(const std::string &path, const OwnFileKind &kind, std::string &error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool ok = fstat(fd, &info) == 0;
  if (!ok) error = std::strerror(errno);
  if (ok && !S_ISREG(info.st_mode)) {
    ok = false;
    error = "not a regular file";
  }
  // a shared lock for a moment: refused while another run holds the file
  if (ok && flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ok = false;
    error = errno == EWOULDBLOCK ? OWN_FILE_IN_USE : std::strerror(errno);
  }
  if (ok && !empty_or_of_kind(fd, info, kind)) {
    ok = false;
    error = not_of_kind(kind);
  }
  close(fd);
  return ok;
}

namespace {

bool same_inode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int own_file_hold(const std::string &path, const OwnFileKind &kind, bool &made, std::string &error) {
  made = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    // 1. what is there, else an empty file of this run's (exclusive: never
    // through a link, never one another run made a moment ago)
    bool created = false;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) {
        struct stat link {};
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
          error = "a link to a file that is not there; choose another file";
          return -1;
        }
        continue;  // made by another run meanwhile: held by it, or not, as seen next time
      }
      created = fd >= 0;
    }
    if (fd < 0) {
      error = std::strerror(errno);
      return -1;
    }
    const auto turn_down = [&](const std::string &reason) {
      error = reason;
      own_file_let_go(fd, path, created);
      return -1;
    };
    struct stat info {}, named {};
    if (fstat(fd, &info) != 0) return turn_down(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return turn_down("not a regular file");
    // 2. locked, and still the file at path: a run that renamed its own file
    // onto path since the open held the file opened until then
    if (!own_file_lock(fd, error)) {
      close(fd);
      return -1;
    }
    if (stat(path.c_str(), &named) != 0 || !same_inode(info, named)) {
      close(fd);
      continue;
    }
    if (!empty_or_of_kind(fd, info, kind)) return turn_down(not_of_kind(kind));
    made = created;
    return fd;
  }
  error = OWN_FILE_IN_USE;
  return -1;
}

bool own_file_put_in_place(int held, const std::string &partial, const std::string &path, const OwnFileKind &kind,
                           std::string &error) {
  struct stat info {}, named {};
  const bool still_held = fstat(held, &info) == 0 && stat(path.c_str(), &named) == 0 && same_inode(info, named);
  if (still_held && !empty_or_of_kind(held, info, kind)) {
    error = not_of_kind(kind);
    return false;
  }
  if (!still_held && !own_file_may_replace(path, kind, error)) return false;
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + partial + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void own_file_let_go(int held, const std::string &path, bool made) {
  if (held < 0) return;
  struct stat info {}, named {};
  if (made && fstat(held, &info) == 0 && info.st_size == 0 && lstat(path.c_str(), &named) == 0 &&
      same_inode(info, named))
    unlink(path.c_str());
  close(held);
}

int own_file_partial(const std::string &path, std::string &name, std::string &error) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string made = path + "." + std::string(PARTIAL_RANDOM, 'X') + PARTIAL_END;
    const int fd = mkostemps(made.data(), static_cast<int>(std::strlen(PARTIAL_END)), O_CLOEXEC);
    if (fd < 0) {
      error = std::strerror(errno);
      return -1;
    }
    std::string busy;
    struct stat info {};
    // another run removing stale partials may have taken it before the lock
    const bool ours = own_file_lock(fd, busy) && fstat(fd, &info) == 0 && info.st_nlink > 0;
    if (!ours) {
      close(fd);
      continue;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    name = made;
    return fd;
  }
  error = "cannot make a partial file of its own";
  return -1;
}

namespace {

// the process number of an earlier version's partial file name, the digits
// of PATH.PID.partial between the two (as getpid() gave them: no sign, no
// leading zero); 0 when there are none
pid_t partial_pid(const std::string &digits) {
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return 0;
  long long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

// whether a process of that number runs here (one of another user's
// answers EPERM: it runs)
bool process_lives(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// the file at path removed when it is a partial file no run holds: opened
// without following a link, a regular file of this user's, locked by no run
// (the lock taken here keeps a run from starting to hold it), and still the
// file at that name when it goes
void remove_if_unheld(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {}, named {};
  std::string busy;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && own_file_lock(fd, busy) &&
      lstat(path.c_str(), &named) == 0 && named.st_dev == info.st_dev && named.st_ino == info.st_ino)
    unlink(path.c_str());
  close(fd);
}

}  // namespace

void own_file_remove_stale_partials(const std::string &path, bool earlier_names) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  const std::string name = p.filename().string() + ".";
  const std::size_t end_length = std::strlen(PARTIAL_END);
  const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() <= name.size() + end_length || !file.starts_with(name) || !file.ends_with(PARTIAL_END)) continue;
    const std::string middle = file.substr(name.size(), file.size() - name.size() - end_length);
    // PATH.XXXXXX.partial: its run locks it for its life. PATH.PID.partial
    // of an earlier version, which did not lock it: its run is gone when no
    // process has its number (a number taken again keeps the file a while)
    const pid_t pid = earlier_names ? partial_pid(middle) : 0;
    if (middle.size() == PARTIAL_RANDOM || (pid > 0 && !process_lives(pid))) remove_if_unheld(it->path().string());
  }
}

bool own_file_claim_partial(const std::string &path, const OwnFileKind &kind, OwnPartialFile &file,
                            std::string &error, bool earlier_names) {
  file = OwnPartialFile{};
  file.path = path;
  file.held = own_file_hold(path, kind, file.made, error);
  if (file.held < 0) return false;
  own_file_remove_stale_partials(path, earlier_names);
  file.fd = own_file_partial(path, file.partial, error);
  if (file.fd < 0) {
    own_file_drop(file);
    return false;
  }
  return true;
}

void own_file_drop(OwnPartialFile &file) {
  if (!file.partial.empty()) std::remove(file.partial.c_str());
  file.partial.clear();
  own_file_let_go(file.held, file.path, file.made);
  file.held = -1;
  file.made = false;
}

void own_file_give_up(const OwnPartialFile &file) {
  OwnPartialFile dropped = file;
  own_file_drop(dropped);
  if (dropped.fd >= 0) close(dropped.fd);
}
