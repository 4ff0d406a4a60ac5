// The watched streams, their opening and their checked writes.
//
// Module state: a table of the streams being watched, one entry each, with
// the name reported for it and its first error (0 while every write, flush
// and close has succeeded). An entry is added when a stream is opened or
// watched and removed when it is closed; a stream with an error is written no
// more, so its failure is reported once, at the moment it happens. `failed`
// stays true once any watched stream has failed, after its entry is gone.
// The trace script's buffer is module storage too: one trace script is open
// at a time, and a second one opened meanwhile keeps the default buffer.
#include "output/checked.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "output/format.h"

namespace {

struct Watched {
  std::FILE *stream = nullptr;  // nullptr: a free entry
  std::string name;
  int error = 0;  // the first failure's errno, 0 while none
};

// the trace script, the run summary and standard output
constexpr int WATCHED_MAX = 4;
Watched watched[WATCHED_MAX];
bool failed = false;

char trace_buffer[TRACE_BUFFER_SIZE];
std::FILE *trace_buffer_owner = nullptr;

Watched *find(std::FILE *stream) {
  for (Watched &w : watched)
    if (w.stream == stream && stream != nullptr) return &w;
  return nullptr;
}

// the first failure of a watched stream: recorded and reported, once
void fail(Watched &w, int error) {
  if (w.error != 0) return;
  w.error = error != 0 ? error : EIO;
  failed = true;
  format_write(stderr, CANNOT_WRITE_FORMAT, {w.name, std::strerror(w.error)});
}

// a descriptor opened for writing, or -1 with *error set
int open_descriptor(const char *name, int flags, int *error) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0) *error = errno;
  return fd;
}

// the stream of an open descriptor; closes the descriptor when that fails
std::FILE *stream_of(int fd, const char *mode, int *error) {
  std::FILE *stream = fdopen(fd, mode);
  if (!stream) {
    *error = errno;
    close(fd);
  }
  return stream;
}

// whether the regular file name ends inside a line (its last byte is not a
// line end); a file that cannot be read is taken as ending in order
bool ends_inside_a_line(const char *name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  char c = '\n';
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      pread(fd, &c, 1, st.st_size - 1) != 1)
    c = '\n';
  close(fd);
  return c != '\n';
}

}  // namespace

int checked_open_trace(const char *name, std::FILE **stream, int *error) {
  *stream = nullptr;
  // 1. open without truncating: the file may belong to a run still going
  const int fd = open_descriptor(name, 0, error);
  if (fd < 0) return CHECKED_OPEN_FAILED;
  // 2. a regular file is taken, or left as it is, then emptied; a device or
  // a FIFO (/dev/null for a trace nobody keeps) is shared by every process
  // that opens it, so it is neither locked nor emptied
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *error = errno;
    close(fd);
    return CHECKED_OPEN_FAILED;
  }
  if (S_ISREG(st.st_mode)) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int lock_error = errno;
      close(fd);
      if (lock_error == EWOULDBLOCK) return CHECKED_IN_USE;
      *error = lock_error;
      return CHECKED_OPEN_FAILED;
    }
  }
  // 3. the stream, its buffer, its entry; the file keeps its bytes until
  // checked_claim_trace empties it
  *stream = stream_of(fd, "w", error);
  if (!*stream) return CHECKED_OPEN_FAILED;
  if (!trace_buffer_owner) {
    std::setvbuf(*stream, trace_buffer, _IOFBF, TRACE_BUFFER_SIZE);
    trace_buffer_owner = *stream;
  }
  checked_watch(*stream, name);
  return CHECKED_OPENED;
}

int checked_claim_trace(std::FILE *stream, int *error) {
  const int fd = fileno(stream);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *error = errno;
    return CHECKED_OPEN_FAILED;
  }
  if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    *error = errno;
    return CHECKED_OPEN_FAILED;
  }
  return CHECKED_OPENED;
}

int checked_open_summary(const char *name, std::FILE **stream, int *error) {
  *stream = nullptr;
  const int fd = open_descriptor(name, O_APPEND, error);
  if (fd < 0) return CHECKED_OPEN_FAILED;
  const bool inside_a_line = ends_inside_a_line(name);
  *stream = stream_of(fd, "a", error);
  if (!*stream) return CHECKED_OPEN_FAILED;
  // nothing is ever buffered: every record is written directly
  std::setvbuf(*stream, nullptr, _IONBF, 0);
  checked_watch(*stream, name);
  if (inside_a_line) checked_write_record(*stream, "\n", 1);
  return CHECKED_OPENED;
}

void checked_watch(std::FILE *stream, const char *name) {
  if (!stream || find(stream)) return;
  for (Watched &w : watched) {
    if (w.stream) continue;
    w.stream = stream;
    w.name = name;
    w.error = 0;
    return;
  }
}

bool checked_write(std::FILE *stream, const char *data, std::size_t n) {
  Watched *w = find(stream);
  if (!w) return std::fwrite(data, 1, n, stream) == n;
  if (w->error != 0) return false;
  errno = 0;
  if (std::fwrite(data, 1, n, stream) == n) return true;
  fail(*w, errno);
  return false;
}

bool checked_write_record(std::FILE *stream, const char *data, std::size_t n) {
  Watched *w = find(stream);
  if (w && w->error != 0) return false;
  const int fd = fileno(stream);
  int error = 0;
  errno = 0;
  if (fd < 0) {
    if (std::fwrite(data, 1, n, stream) != n) error = errno != 0 ? errno : EIO;
  } else if (std::fflush(stream) != 0) {
    error = errno;
  } else {
    // one write; only a short one is continued, from where it stopped
    std::size_t done = 0;
    while (done < n) {
      const ssize_t k = write(fd, data + done, n - done);
      if (k <= 0) {
        error = k < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(k);
    }
  }
  if (error == 0) return true;
  if (w) fail(*w, error);
  return false;
}

bool checked_flush(std::FILE *stream) {
  Watched *w = find(stream);
  if (!w) return std::fflush(stream) == 0;
  if (w->error != 0) return false;
  errno = 0;
  if (std::fflush(stream) == 0) return true;
  fail(*w, errno);
  return false;
}

bool checked_close(std::FILE *stream) {
  Watched *w = find(stream);
  if (stream == trace_buffer_owner) trace_buffer_owner = nullptr;
  if (!w) return std::fclose(stream) == 0;
  // a failed stream holds nothing more to write: close it quietly
  bool ok = w->error == 0;
  if (ok) {
    errno = 0;
    ok = std::fflush(stream) == 0;
    if (!ok) fail(*w, errno);
  }
  errno = 0;
  if (std::fclose(stream) != 0 && ok) {
    fail(*w, errno);
    ok = false;
  }
  *w = Watched{};
  return ok;
}

bool checked_any_failure() { return failed; }
