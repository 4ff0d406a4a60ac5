// The trace script's fixed text as a reader of the file expects it, written
// out independently of the writers so that a changed byte shows.
#ifndef HEXAPOD_TESTS_EXPECTED_TRACE_H
#define HEXAPOD_TESTS_EXPECTED_TRACE_H

#include <string>

// Gives the tests the exact text that surrounds the data rows of a trace script. The header
// defines an xline helper and opens the matrix A, the rows fill it, and the footer closes it,
// names its columns and plots them. Spaces before a line break count, as the comparison is byte
// for byte.
inline const std::string EXPECTED_HEADER =
    "xline = @(xval, varargin) line(xlim, [xval xval], varargin{:}); \n"
    "A = [\n";

// the footer with thresh already printed as "%f" text
inline std::string expected_footer(const std::string &thresh) {
  // The caller's text goes in unchanged: "0.866025" gives the line thresh=0.866025, with no
  // semicolon, so MATLAB echoes it. It must come before figures 3 and 4, whose xline(thresh) calls
  // read it. Column 1 is time and 2 to 13 are the signals, so this order has to match the rows'.
  return "];\n"
         "thresh=" + thresh + "\n"
         "t  = A(:,1);\nLF = A(:,2);\nRF = A(:,3);\nLM = A(:,4);\nRM = A(:,5);\n"
         "LR = A(:,6);\nRR = A(:,7);\nLF_l = A(:,8);\nRF_l = A(:,9);\nLM_l = A(:,10);\n"
         "RM_l = A(:,11);\nLR_l = A(:,12);\nRR_l = A(:,13);\n"
         "figure(1)\n"
         "plot(t,LF,t,LM,t,LR,t,RF,t,RM,t,RR);\n"
         "figure(2)\n"
         "subplot(6,1,1);\nplot(t,LF);\naxis([0 inf -1.1 1.1]);   \nylabel('LF');\n"
         "subplot(6,1,3);\nplot(t,LM);\naxis([0 inf -1.1 1.1]);   \nylabel('LM');\n"
         "subplot(6,1,5);\nplot(t,LR);\naxis([0 inf -1.1 1.1]);   \nylabel('LR');\n"
         "subplot(6,1,2);\nplot(t,RF);\naxis([0 inf -1.1 1.1]);   \nylabel('RF');\n"
         "subplot(6,1,4);\nplot(t,RM);\naxis([0 inf -1.1 1.1]);   \nylabel('RM');\n"
         "subplot(6,1,6);\nplot(t,RR);\naxis([0 inf -1.1 1.1]);   \nylabel('RR');\n"
         "figure(3)\n"
         "subplot(3,1,1);\nplot(t,LF,t,LF_l);\nxline(thresh);\naxis([0 inf -1.5 1.5]);   \nylabel('LF and LF_l');\n"
         "subplot(3,1,2);\nplot(t,LM,t,LM_l);\nxline(thresh);\naxis([0 inf -1.5 1.5]);   \nylabel('LM and LM_l');\n"
         "subplot(3,1,3);\nplot(t,LR,t,LR_l);\nxline(thresh);\naxis([0 inf -1.5 1.5]);   \nylabel('LR and LR_l');\n"
         "figure(4)\n"
         "subplot(3,1,1);\nplot(t,RF,t,RF_l);\nxline(thresh);\naxis([0 inf -1.5 1.5]);   \nylabel('RF and RF_l');\n"
         "subplot(3,1,2);\nplot(t,RM,t,RM_l);\nxline(thresh);\naxis([0 inf -1.5 1.5]);   \nylabel('RM and RM_l');\n"
         "subplot(3,1,3);\nplot(t,RR,t,RR_l);\nxline(thresh);\naxis([0 inf -1.5 1.5]);   \nylabel('RR and RR_l');\n";
}

#endif
