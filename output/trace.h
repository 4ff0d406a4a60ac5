// The MATLAB trace script: a header opening the matrix literal A, one row of
// 13 numbers per control step, and a footer that closes A, names its columns
// and draws four figures. The writers only format onto a stream the caller
// owns; they never open, flush or close it.
#ifndef HEXAPOD_OUTPUT_TRACE_H
#define HEXAPOD_OUTPUT_TRACE_H

#include <cstdio>

// number of signals in a trace row after the time column
inline constexpr int TRACE_SIGNALS = 12;

// the two header lines; once, right after the file is opened
void matlab_trace_begin(std::FILE *stream);
// one row: t, then row = 12 signals in the column order
// LF RF LM RM LR RR LF_l RF_l LM_l RM_l LR_l RR_l
void matlab_trace_row(std::FILE *stream, double t, const double row[]);
// the 74 footer writes, the second carrying thresh
void matlab_trace_end(std::FILE *stream, double thresh);

// the text of one row line, for writers that buffer rows themselves;
// out holds at least TRACE_ROW_MAX bytes; returns the end (no terminator)
inline constexpr int TRACE_ROW_MAX = 13 * 321 + 1;
char *matlab_trace_format_row(char *out, double t, const double row[]);

#endif
