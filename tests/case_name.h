// The name generator of a table of cases (INSTANTIATE_TEST_SUITE_P): a case
// is named by its `name` field. Pair it with a one-line PrintTo that prints
// the same field, so that test listings show the name, not the case's bytes.
#ifndef HEXAPOD_TESTS_CASE_NAME_H
#define HEXAPOD_TESTS_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case> &info) const {
    return std::string(info.param.name);
  }
};

#endif
