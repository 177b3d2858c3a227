// SPDX-License-Identifier: Apache-2.0
// GoogleTest main for the window fault tests: the product's application object,
// on the platform the environment names (CTest sets offscreen). Listing the tests
// builds no application, so it needs no display.
#include <gtest/gtest.h>

#include "shell/application.h"
#include "shell/scale_factor.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    PrepareProcessEnvironment();
    TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
