// Names the tests of a table after their cases.
#ifndef QOV_TEST_CASE_NAME_H_
#define QOV_TEST_CASE_NAME_H_

#include <gtest/gtest.h>

#include <string>

namespace qovtest {

// The name generator of INSTANTIATE_TEST_SUITE_P for cases that carry
// their own `name`.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace qovtest

#endif  // QOV_TEST_CASE_NAME_H_
