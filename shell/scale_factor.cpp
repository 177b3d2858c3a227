// SPDX-License-Identifier: Apache-2.0
#include "shell/scale_factor.h"

#include <QByteArray>
#include <cmath>
#include <cstdio>
#include <cstdlib>

bool IsUsableScaleFactor(const char* text) {
    if (text == nullptr)
        return false;
    bool ok = false;
    const double factor = QByteArray(text).trimmed().toDouble(&ok);
    return ok && std::isfinite(factor) && factor >= kMinScaleFactor && factor <= kMaxScaleFactor;
}

void PrepareProcessEnvironment() {
    // The layout is in pixels at 96 dpi: the screen's resolution never scales
    // it. A factor the user sets in QT_SCALE_FACTOR scales the whole window;
    // Qt takes any number there, so one that would break the window is dropped.
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    unsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    if (factor != nullptr && !IsUsableScaleFactor(factor)) {
        std::fprintf(stderr,
                     "referral-client: QT_SCALE_FACTOR=%s ignored: the factor must be a number "
                     "from %g to %g\n",
                     factor, kMinScaleFactor, kMaxScaleFactor);
        unsetenv("QT_SCALE_FACTOR");
    }
}
