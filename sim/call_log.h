// The call log (HEXAPOD_SIM_LOG): one CSV row per controller-library call,
// "pass,call,device,value", in the order the controller made them. A failed
// write is kept quiet until the log is closed, then said in one "[sim]" line;
// the controller's exit status stays its own.
#ifndef HEXAPOD_SIM_CALL_LOG_H
#define HEXAPOD_SIM_CALL_LOG_H

#include <cstdio>
#include <string>

struct CallLog {
  std::FILE *file = nullptr;  // nullptr: no log
  std::string path;
  int failed_errno = 0;  // errno of the first failed write, 0 while none
  ~CallLog();            // call_log_close
};

// claim path as this run's call log (sim/own_file.h) and write its header,
// flushed, so a full disk is refused before the run; a failure ends the
// process with one "[sim]" line
void call_log_open(CallLog &log, const std::string &path);

// one row, for the pass-th wb_robot_step call so far; nothing without a log
// or after a failed write. The per-pass calls test log.file first, so a run
// without a log builds no text.
void call_log_row(CallLog &log, long long pass, const char *call, const std::string &device,
                  const std::string &value);

// a value as the log writes it: "%.17g"'s bytes
std::string call_log_number(double value);

// flush and close; a failed write, flush or close is one "[sim]" line.
// Nothing without a log.
void call_log_close(CallLog &log);

#endif
