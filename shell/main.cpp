// SPDX-License-Identifier: Apache-2.0
// referral-client: fetches one HL7 referral from port 21 and shows it.
#include "shell/Client_unit.h"
#include "shell/application.h"
#include "shell/command_line.h"
#include "shell/desktop_identity.h"
#include "shell/scale_factor.h"

int main(int argc, char** argv) {
    // --help, --version and a bad option answer before Qt, without a display.
    HandleCommandLine(argc, argv);
    PrepareProcessEnvironment();
    TApplication app(argc, argv);
    UseDesktopIdentity();
    return RunApplication(app, [] { return new TForm1(); });
}
