// Two statistics records alike in their extremes, where those lie, mean and
// standard deviation, each compared exactly: what two ways of making the same
// planes must agree on.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ostrix.h"

namespace ostxtest {

inline void ExpectSameExtremesAndMoments(const image_plane_stats_t& got, const image_plane_stats_t& want,
                                         const std::string& sWhat = {})
{
    EXPECT_EQ(got.uiMinValue, want.uiMinValue) << sWhat;
    EXPECT_EQ(got.uiMaxValue, want.uiMaxValue) << sWhat;
    EXPECT_EQ(got.ptMinPixel.x, want.ptMinPixel.x) << sWhat;
    EXPECT_EQ(got.ptMinPixel.y, want.ptMinPixel.y) << sWhat;
    EXPECT_EQ(got.ptMaxPixel.x, want.ptMaxPixel.x) << sWhat;
    EXPECT_EQ(got.ptMaxPixel.y, want.ptMaxPixel.y) << sWhat;
    EXPECT_EQ(got.dblMean, want.dblMean) << sWhat;
    EXPECT_EQ(got.dblStandardDeviation, want.dblStandardDeviation) << sWhat;
}

}  // namespace ostxtest
