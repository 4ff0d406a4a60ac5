// The trace script's three writers. Rows are formatted into one local
// buffer and written with a single checked fwrite: this runs once per
// control step.
#include "output/trace.h"

#include "output/checked.h"
#include "output/format.h"

namespace {

// the footer, one write per entry; axis lines end with three spaces
constexpr const char *FOOTER_COLUMNS[] = {
    "t  = A(:,1);\n",    "LF = A(:,2);\n",    "RF = A(:,3);\n",    "LM = A(:,4);\n",
    "RM = A(:,5);\n",    "LR = A(:,6);\n",    "RR = A(:,7);\n",    "LF_l = A(:,8);\n",
    "RF_l = A(:,9);\n",  "LM_l = A(:,10);\n", "RM_l = A(:,11);\n", "LR_l = A(:,12);\n",
    "RR_l = A(:,13);\n",
};

constexpr const char *FOOTER_FIGURES[] = {
    // figure 1: all six leg signals in one plot
    "figure(1)\n",
    "plot(t,LF,t,LM,t,LR,t,RF,t,RM,t,RR);\n",
    // figure 2: one axis per leg, left legs in rows 1, 3, 5
    "figure(2)\n",
    "subplot(6,1,1);\n", "plot(t,LF);\n", "axis([0 inf -1.1 1.1]);   \n", "ylabel('LF');\n",
    "subplot(6,1,3);\n", "plot(t,LM);\n", "axis([0 inf -1.1 1.1]);   \n", "ylabel('LM');\n",
    "subplot(6,1,5);\n", "plot(t,LR);\n", "axis([0 inf -1.1 1.1]);   \n", "ylabel('LR');\n",
    "subplot(6,1,2);\n", "plot(t,RF);\n", "axis([0 inf -1.1 1.1]);   \n", "ylabel('RF');\n",
    "subplot(6,1,4);\n", "plot(t,RM);\n", "axis([0 inf -1.1 1.1]);   \n", "ylabel('RM');\n",
    "subplot(6,1,6);\n", "plot(t,RR);\n", "axis([0 inf -1.1 1.1]);   \n", "ylabel('RR');\n",
    // figure 3: left legs with their lift signals and the threshold line
    "figure(3)\n",
    "subplot(3,1,1);\n", "plot(t,LF,t,LF_l);\n", "xline(thresh);\n",
    "axis([0 inf -1.5 1.5]);   \n", "ylabel('LF and LF_l');\n",
    "subplot(3,1,2);\n", "plot(t,LM,t,LM_l);\n", "xline(thresh);\n",
    "axis([0 inf -1.5 1.5]);   \n", "ylabel('LM and LM_l');\n",
    "subplot(3,1,3);\n", "plot(t,LR,t,LR_l);\n", "xline(thresh);\n",
    "axis([0 inf -1.5 1.5]);   \n", "ylabel('LR and LR_l');\n",
    // figure 4: the same for the right legs
    "figure(4)\n",
    "subplot(3,1,1);\n", "plot(t,RF,t,RF_l);\n", "xline(thresh);\n",
    "axis([0 inf -1.5 1.5]);   \n", "ylabel('RF and RF_l');\n",
    "subplot(3,1,2);\n", "plot(t,RM,t,RM_l);\n", "xline(thresh);\n",
    "axis([0 inf -1.5 1.5]);   \n", "ylabel('RM and RM_l');\n",
    "subplot(3,1,3);\n", "plot(t,RR,t,RR_l);\n", "xline(thresh);\n",
    "axis([0 inf -1.5 1.5]);   \n", "ylabel('RR and RR_l');\n",
};

static_assert(2 + std::size(FOOTER_COLUMNS) + std::size(FOOTER_FIGURES) == 74,
              "the footer is 74 writes");

}  // namespace

void matlab_trace_begin(std::FILE *stream) {
  // xline draws a horizontal line at xval across the current x limits
  format_write(stream, "xline = @(xval, varargin) line(xlim, [xval xval], varargin{:}); \n");
  format_write(stream, "A = [\n");
}

char *matlab_trace_format_row(char *out, double t, const double row[]) {
  out = format_fixed(out, t);
  for (int i = 0; i < TRACE_SIGNALS; ++i) {
    *out++ = ' ';
    out = format_fixed(out, row[i]);
  }
  *out++ = '\n';
  return out;
}

void matlab_trace_row(std::FILE *stream, double t, const double row[]) {
  char line[TRACE_ROW_MAX];
  const char *end = matlab_trace_format_row(line, t, row);
  checked_write(stream, line, static_cast<std::size_t>(end - line));
}

void matlab_trace_end(std::FILE *stream, double thresh) {
  format_write(stream, "];\n");
  format_write(stream, "thresh=%f\n", {thresh});
  for (const char *entry : FOOTER_COLUMNS) format_write(stream, entry);
  for (const char *entry : FOOTER_FIGURES) format_write(stream, entry);
}
