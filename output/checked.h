// Checked writing of the controller's three outputs: the trace script, the
// run summary and the console (standard output). Opening the two files, and
// every write, flush and close of all three, goes through here. A file's
// first failure is reported on standard error as one line naming the file
// and the reason; from then on that file is written no more, while the run
// goes on. Streams that are not watched (standard error) are written as
// before, unchecked.
#ifndef HEXAPOD_OUTPUT_CHECKED_H
#define HEXAPOD_OUTPUT_CHECKED_H

#include <cstddef>
#include <cstdio>

// the line of a file's first failed write, flush or close: its name as
// opened (or "standard output") and the reason
inline constexpr const char *CANNOT_WRITE_FORMAT = "hexapod_controller: cannot write %s: %s\n";
// the line of a start refused because another run writes the trace script
inline constexpr const char *IN_USE_FORMAT = "hexapod_controller: %s is in use by another run\n";

// the exit status of a run in which a write, flush or close failed
inline constexpr int EXIT_CANNOT_WRITE = 3;

// bytes of the trace script's stream buffer: a run writes its rows in
// 64 KiB blocks, some 20 write calls per 10,000 passes
inline constexpr std::size_t TRACE_BUFFER_SIZE = 65536;

// outcomes of opening one of the run's files
inline constexpr int CHECKED_OPENED = 0;
inline constexpr int CHECKED_OPEN_FAILED = 1;  // *error holds the reason (an errno value)
inline constexpr int CHECKED_IN_USE = 2;       // another run holds the trace script

// the trace script, owned by this run: opened without truncating and locked
// (exclusive, without waiting), so a second run of the same name leaves the
// first run's file as it is. The lock lasts until checked_close. Only a
// regular file is locked: a device such as /dev/null is every process's at
// once. Watched under name; written through a TRACE_BUFFER_SIZE buffer. The
// file keeps its old bytes until checked_claim_trace: a start that fails
// before then (the run summary cannot be opened) leaves it as it was.
int checked_open_trace(const char *name, std::FILE **stream, int *error);
// empty the locked trace script, before anything is written to it (a
// regular file only); CHECKED_OPEN_FAILED with the reason in *error
int checked_claim_trace(std::FILE *stream, int *error);

// the run summary, appended to: a descriptor in append mode whose records go
// out whole, one write each (checked_write_record). A summary that an
// earlier run left ending inside a line gets that line ended first, so this
// run's first record starts on a line of its own. Watched under name.
int checked_open_summary(const char *name, std::FILE **stream, int *error);

// watch a stream that is already open (standard output) under name
void checked_watch(std::FILE *stream, const char *name);

// n bytes through the stream's buffer; false once the stream has failed
bool checked_write(std::FILE *stream, const char *data, std::size_t n);
// n bytes as one record: whatever the stream buffers goes first, then the
// record with a single write(2) on the stream's descriptor (a short write
// is continued; an interrupted one is a failure); false once the stream has
// failed. A stream without a descriptor gets the bytes through its buffer.
bool checked_write_record(std::FILE *stream, const char *data, std::size_t n);
// flush the stream's buffer; false once the stream has failed
bool checked_flush(std::FILE *stream);
// flush and close the stream, and stop watching it; false when this or an
// earlier write, flush or close of it failed
bool checked_close(std::FILE *stream);

// true once any watched stream has failed
bool checked_any_failure();

#endif
