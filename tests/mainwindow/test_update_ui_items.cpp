/*
 * Checks the flags of UpdateUIItems as they stand by default, after designated and positional
 * initialisation, and in a changed copy.
 */
#include "UpdateUIItems.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
int countSet(const UpdateUIItems& u) {
    // Listed by hand: a new flag goes uncounted until it is added here, and the 12 expected from
    // All() must then grow too.
    const bool flags[] = {u.bframeA_oct,  u.bframeA_curve,      u.bframeA_indicators, u.bframeB_oct,
                          u.bframeA_octa, u.bframeB_curve,      u.bframeB_indicators, u.enfaceA_img,
                          u.enfaceA_indicators, u.enfaceA_interp, u.enfaceB_img,   u.enfaceB_indicators};
    int n = 0;
    for (bool f : flags) n += f;
    return n;
}
}  // namespace

TEST(UpdateUIItems, DefaultsSubsetsAndAll) {
    EXPECT_EQ(countSet(UpdateUIItems{}), 0);
    const UpdateUIItems two{.bframeA_curve = true, .enfaceA_img = true};
    EXPECT_EQ(countSet(two), 2);
    EXPECT_TRUE(two.bframeA_curve && two.enfaceA_img);
    EXPECT_EQ(countSet(UpdateUIItems::All()), 12);
    // Positional order: bframeB_oct stands before bframeA_octa.
    const UpdateUIItems positional{false, false, false, true};
    // Both members are bool, so swapping their declarations would still compile; the fourth value
    // would then land on bframeA_octa and fail here.
    EXPECT_TRUE(positional.bframeB_oct);
    EXPECT_FALSE(positional.bframeA_octa);
    UpdateUIItems copy = two;
    copy.bframeA_oct = true;
    EXPECT_NE(copy, two);
}
