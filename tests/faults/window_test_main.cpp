// GoogleTest main for the window fault tests: the product's application object,
// offscreen unless a platform is chosen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/application.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    PrepareProcessEnvironment();
    TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
