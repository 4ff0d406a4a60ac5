// The run summary, one text file per robot that grows from run to run: a
// parameter block per run, then a speed line per completed averaging window.
// Each entry goes out as one record (checked_write_record): on a stream with
// a descriptor, whatever the stream buffers first, then one write of the
// whole entry.
#ifndef HEXAPOD_OUTPUT_SUMMARY_H
#define HEXAPOD_OUTPUT_SUMMARY_H

#include <cstdio>

// the parameter block: separator, omega, phase (radians and degrees), tau,
// k, thresh, empty line
void summary_write_parameters(std::FILE *stream, double omega, double phase,
                              double degrees, double tau, double k, double thresh);
// one speed line: the time that completed the window and its average speed
void summary_write_speed(std::FILE *stream, double t, double average_speed);

#endif
