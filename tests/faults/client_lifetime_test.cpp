// SPDX-License-Identifier: Apache-2.0
// The client's whole life as main() runs it: the application object, TForm1
// built and shown by RunApplication, one Connect (when port 21 can be bound),
// the window closed, and the event loop ended by that close. Under the sanitizer
// build the process's exit is where LeakSanitizer looks for anything the
// window, its components or the exchange failed to release.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/Client_unit.h"
#include "shell/application.h"
#include "shell/scale_factor.h"
#include "tests/faults/window_harness.h"
#include "tests/support/line_server.h"

TEST(ClientLifetime, StartsConnectsAndEndsWhenClosed) {
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    ::setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
    LineServer server(21, LineServer::Reply(SampleBytes()));
    const bool port21 = server.ok();

    int argc = 1;
    char name[] = "referral-client";
    char* argv[] = {name, nullptr};
    PrepareProcessEnvironment();
    TApplication app(argc, argv);
    BoxWatcher boxes;

    bool shown = false;
    std::string cell;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Form1 == nullptr || !Form1->isVisible()) {
            return;
        }
        poll.stop();
        shown = true;
        if (port21) {
            QTest::mouseClick(Form1->Button1, Qt::LeftButton);
            cell = ReadGrid(*Form1->StringGrid1).at(0).at(0);
        }
        Form1->close();
    });
    poll.start();
    bool bounded = false; // the loop had to be ended from outside
    QTimer::singleShot(20000, &app, [&bounded] {
        bounded = true;
        QCoreApplication::quit();
    });

    RunApplication(app, [] { return new TForm1(); });
    EXPECT_FALSE(bounded) << "closing the window did not end the event loop";
    EXPECT_TRUE(shown);
    EXPECT_EQ(Form1, nullptr) << "the window outlived the event loop";
    const std::vector<SeenBox> seen = boxes.Take();
    EXPECT_TRUE(seen.empty()) << seen.front().text;
    if (port21) {
        EXPECT_EQ(cell, "REF_I12");
        EXPECT_EQ(server.connections(), 1);
    } else {
        std::printf("[   info   ] no Connect: port 21: %s\n", server.error().c_str());
    }
}
