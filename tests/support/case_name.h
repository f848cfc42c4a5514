// Names each case of a parameterised GoogleTest test by its name member.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tarnidx::test {

struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};

} // namespace tarnidx::test
