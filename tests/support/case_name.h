// Readable names for table-driven test cases: a case's `name` with every character that a
// test name may not hold replaced by '_'.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tomo::testing {

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    std::string s = std::to_string(info.index) + "_";
    for (char c : std::string(info.param.name)) {
      s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return s;
  }
};

}  // namespace tomo::testing
