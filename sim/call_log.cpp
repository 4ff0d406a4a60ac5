// The call log (sim/call_log.h).
#include "sim/call_log.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/own_file.h"
#include "sim/say.h"

namespace {

std::string csv_field(const std::string &text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + '"';
}

void note_failure(CallLog &log) {
  if (log.failed_errno == 0) log.failed_errno = errno != 0 ? errno : EIO;
}

}  // namespace

CallLog::~CallLog() { call_log_close(*this); }

void call_log_open(CallLog &log, const std::string &path) {
  log.path = path;
  std::string error;
  const int fd = own_file_claim(path, CALL_LOG_FILE, error);
  if (fd < 0) sim_fail("cannot open call log " + path + ": " + error);
  log.file = fdopen(fd, "w");
  if (log.file == nullptr) {
    const int reason = errno;
    close(fd);
    sim_fail("cannot open call log " + path + ": " + std::strerror(reason));
  }
  // the header (the call log's signature) is flushed now, so a full disk
  // is refused before the run
  errno = 0;
  if (std::fputs(CALL_LOG_FILE.signature, log.file) < 0 || std::fflush(log.file) != 0) {
    const int reason = errno != 0 ? errno : EIO;
    std::fclose(log.file);
    log.file = nullptr;
    sim_fail("cannot open call log " + path + ": " + std::strerror(reason));
  }
}

// after a failed write the log keeps no more rows; the failure is reported
// when the log is closed
void call_log_row(CallLog &log, long long pass, const char *call, const std::string &device,
                  const std::string &value) {
  if (log.file == nullptr || log.failed_errno != 0) return;
  // the controller's errno is its own
  const int saved = errno;
  errno = 0;
  if (std::fprintf(log.file, "%lld,%s,%s,%s\n", pass, call, csv_field(device).c_str(), csv_field(value).c_str()) < 0)
    note_failure(log);
  errno = saved;
}

// "%.17g", by std::to_chars: the same bytes in a quarter of the time
std::string call_log_number(double value) {
  char text[40];
  return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17).ptr);
}

void call_log_close(CallLog &log) {
  if (log.file == nullptr) return;
  errno = 0;
  if (log.failed_errno == 0 && std::fflush(log.file) != 0) note_failure(log);
  errno = 0;
  if (std::fclose(log.file) != 0) note_failure(log);
  log.file = nullptr;
  if (log.failed_errno != 0) sim_say("cannot write call log " + log.path + ": " + std::strerror(log.failed_errno));
}
