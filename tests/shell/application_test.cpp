// SPDX-License-Identifier: Apache-2.0
// The application object: title rule, default error display, plain message,
// guards and start-up.
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "link/exception.h"
#include "shell/application.h"
#include "shell/application_title.h"
#include "shell/guarded.h"
#include "shell/message_boxes.h"
#include "shell/scale_factor.h"
#include "tests/shell/shell_test_support.h"

namespace {

// Ends an event loop that is still running after `ms` and remembers that it had
// to: a run that should end on its own must never reach it.
class LoopBound {
public:
    // The timer is a member, so a LoopBound destroyed before its deadline takes the timer with it.
    // No late quit() can then hit the event loop of a later test, and the captured this cannot
    // dangle.
    explicit LoopBound(int ms) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // Set before quit(), so once the loop has returned the test can tell a forced end from
            // one the run reached by itself.
            reached_ = true;
            QCoreApplication::quit();
        });
        timer_.start(ms);
    }
    bool reached() const { return reached_; }

private:
    QTimer timer_;
    bool reached_ = false;
};

// An object whose event handler throws what it is told to, as a handler of
// ours would if a guard were missing.
class ThrowingObject : public QObject {
public:
    // Only QEvent::User throws. Every other event takes the normal QObject path, so the object
    // otherwise behaves like a plain one.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            throw Exception("Thrown from an event handler");
        }
        return QObject::event(e);
    }
};

} // namespace

// QtTest calls each x_data() slot first and then x() once per row. All tests share one process and
// one application object. Tests that expect a box, or expect none, create their BoxWatcher before
// the call under test and read seen() afterwards, because the watcher has to be in place when the
// box appears.
class ApplicationTest : public QObject {
    Q_OBJECT
private slots:
    // The rows fix the rule by the last byte: a full stop is added when that byte sorts above '.'
    // (0x2E). The comparison must be unsigned. The final 0xA9 of the non-ASCII row is 169 and gets
    // its stop, but as a signed char it would be -87 and get none.
    void dotRule_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
        QTest::newRow("full stop") << QByteArray("Connection Closed Gracefully.")
                                   << QByteArray("Connection Closed Gracefully.");
        QTest::newRow("letter") << QByteArray("Microsoft MSXML is not installed")
                                << QByteArray("Microsoft MSXML is not installed.");
        QTest::newRow("digit") << QByteArray("Line: 1") << QByteArray("Line: 1.");
        // '/' is 0x2F, the value directly above '.', so this row and the hyphen row (0x2D,
        // directly below) pin both sides of the boundary.
        QTest::newRow("slash") << QByteArray("a/") << QByteArray("a/.");
        QTest::newRow("colon") << QByteArray("a:") << QByteArray("a:.");
        QTest::newRow("question") << QByteArray("a?") << QByteArray("a?.");
        QTest::newRow("closing angle") << QByteArray("<HL7XML>") << QByteArray("<HL7XML>.");
        QTest::newRow("exclamation") << QByteArray("failed!") << QByteArray("failed!");
        QTest::newRow("parenthesis") << QByteArray("(x)") << QByteArray("(x)");
        QTest::newRow("comma") << QByteArray("a,") << QByteArray("a,");
        QTest::newRow("hyphen") << QByteArray("a-") << QByteArray("a-");
        QTest::newRow("blank") << QByteArray("a ") << QByteArray("a ");
        // '\n' is 0x0A and sorts below '.', so text that ends in a line break stays untouched,
        // with no stop on a line of its own.
        QTest::newRow("line break")
            << QByteArray("Socket Error # 11001\r\n") << QByteArray("Socket Error # 11001\r\n");
        QTest::newRow("carriage return") << QByteArray("a\r") << QByteArray("a\r");
        QTest::newRow("only a dot") << QByteArray(".") << QByteArray(".");
        // A byte of a multi-byte character sorts after "." like any letter.
        QTest::newRow("non-ASCII") << QByteArray("caf\xc3\xa9") << QByteArray("caf\xc3\xa9.");
    }
    void dotRule() {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(ErrorDisplayText(message.toStdString())), shown);
    }

    // The title is the last path component, cut at its first dot, with the first character kept
    // and the rest in lower case: ReportTool.Test.exe becomes ReportTool, then Reporttool.
    void titleRule_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::newRow("two dots") << "/usr/bin/ReportTool.Test.exe"
                                  << "Reporttool";
        QTest::newRow("no folder") << "ReportTool.Test"
                                   << "Reporttool";
        QTest::newRow("program") << "/usr/local/bin/referral-client"
                                 << "referral-client";
        // The first character is kept, not capitalised, so a lower-case program name stays lower
        // case throughout.
        QTest::newRow("first kept") << "aBC"
                                    << "abc";
        // The folder has to go before the cut at the dot. In the other order the dot in v1.2 would
        // end the name too early.
        QTest::newRow("dot in folder") << "/opt/v1.2/CLIENT"
                                       << "Client";
        QTest::newRow("one letter") << "X"
                                    << "X";
        // The cut at the first dot leaves nothing here, so an empty title is a valid result.
        QTest::newRow("starts with dot") << "/tmp/.Hidden"
                                         << "";
        // The literal is split because a hex escape takes in all hex digits that follow: without
        // the break, the C of COLE would become part of \x89. The two-byte first character must
        // come through whole.
        QTest::newRow("non-ASCII") << QString::fromUtf8("/x/\xc3\x89"
                                                        "COLE.bin")
                                   << QString::fromUtf8("\xc3\x89"
                                                        "cole");
    }
    void titleRule() {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QCOMPARE(QString::fromStdString(ApplicationTitleFromPath(file.toStdString())), title);
    }

    // The caption comes from the file the process runs from, under any name.
    void titleOfCopiedProgram_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("ReportTool.Test") << "ReportTool.Test"
                                         << "Reporttool";
        QTest::newRow("capitals") << "REPORT"
                                  << "Report";
    }
    void titleOfCopiedProgram() {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString copy = dir.filePath(name);
        // The probe's own main() builds the application, so its caption can follow the copy's
        // name. The test process cannot do this, as its own name is fixed.
        QVERIFY(QFile::copy(QStringLiteral(BOX_PROBE_PATH), copy));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
        // Declared after dir and therefore destroyed before it, so the process object is gone when
        // the temporary folder is removed.
        QProcess probe; // on this test's platform
        probe.start(copy, {});
        QVERIFY2(probe.waitForFinished(30000), "the probe did not end");
        // Checked before the exit code, which means something only after a normal exit.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        // One stop box with the caption from the copy's name, shown while no
        // window was on screen; the start-up then returned and the process ended
        // with code 0.
        const QString expected =
            QStringLiteral("box\t%1\tThe main window could not be built.\t%2\t0\n"
                           "returned\n")
                .arg(title)
                .arg(int(QMessageBox::Critical));
        // The whole output is compared, so a second box, or a start-up that never returned, fails
        // as surely as a wrong caption.
        QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()), expected);
    }

    void errorBox() {
        BoxWatcher watcher;
        // Markup in an error text is shown as it is, never rendered.
        ShowException(EDOMParseError("Opening and ending tag mismatch: b line 1 and i\r\nLine: "
                                     "1\r\n<b>x</i>"));
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        const SeenBox& box = watcher.seen().front();
        QCOMPARE(box.title, ApplicationTitle());
        // The literal is this test binary's own file name after the title rule, so renaming the
        // binary means changing it here and in plainMessage.
        QCOMPARE(box.title, std::string("application_test"));
        QCOMPARE(box.text, std::string("Opening and ending tag mismatch: b line 1 and i\r\n"
                                       "Line: 1\r\n<b>x</i>."));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, std::vector<std::string>{"OK"});
        QCOMPARE(box.format, Qt::PlainText);
        QCOMPARE(box.labelText, box.text);
    }

    // QT_SCALE_FACTOR is kept only where it names a factor the window can take.
    void scaleFactor_data() {
        // The accepted range is 0.5 to 8 with both ends included. Blanks around the number are
        // tolerated, a decimal comma is not.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("usable");
        QTest::newRow("2") << QByteArray("2") << true;
        QTest::newRow("1.25") << QByteArray("1.25") << true;
        QTest::newRow("lowest") << QByteArray("0.5") << true;
        QTest::newRow("highest") << QByteArray("8") << true;
        QTest::newRow("blanks around") << QByteArray(" 2 ") << true;
        QTest::newRow("too small") << QByteArray("0.4") << false;
        QTest::newRow("zero") << QByteArray("0") << false;
        QTest::newRow("negative") << QByteArray("-1") << false;
        QTest::newRow("too large") << QByteArray("8.5") << false;
        QTest::newRow("not a number") << QByteArray("large") << false;
        // Comparisons such as nan < 0.5 and nan > 8 are both false, so a check that only rejects
        // values outside the range would let this one through.
        QTest::newRow("nan") << QByteArray("nan") << false;
        QTest::newRow("infinity") << QByteArray("inf") << false;
        QTest::newRow("decimal comma") << QByteArray("1,5") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }
    void scaleFactor() {
        QFETCH(QByteArray, text);
        QFETCH(bool, usable);
        QCOMPARE(IsUsableScaleFactor(text.constData()), usable);
    }

    void abortIsNotShown() {
        BoxWatcher watcher;
        ShowException(EAbort("never shown"));
        // Gives a box that is opened later from the event loop time to appear, so that an empty
        // list means something.
        QTest::qWait(50);
        QVERIFY(watcher.seen().empty());
    }

    void mouseCaptureReleased() {
        QWidget grabber;
        grabber.resize(50, 50);
        grabber.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grabber));
        grabber.grabMouse();
        // Proves the grab took effect. Without this the final check would pass even if nothing had
        // been released.
        QCOMPARE(QWidget::mouseGrabber(), &grabber);
        // The callback's result comes back as the box's probe, so it tells whether the capture was
        // already free with the box up, not just after it closed.
        BoxWatcher watcher([] { return QWidget::mouseGrabber() == nullptr; });
        ShowException(Exception("capture"));
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        QVERIFY(watcher.seen().front().probe);
    }

    // kind selects the throw in the test's switch. An exception from outside the Exception family
    // still brings up a box, but with empty text, and running out of memory is the case with
    // wording of its own.
    void guardShowsWhatEscapes_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("Exception") << 0 << "Boom.";
        QTest::newRow("derived class") << 1 << "Connection Closed Gracefully.";
        QTest::newRow("std::exception") << 2 << "";
        QTest::newRow("int") << 3 << "";
        QTest::newRow("out of memory") << 4 << "Out of memory.";
        QTest::newRow("out of memory, saying where") << 5
                                                     << "Out of memory.\r\nReading the address "
                                                        "history /h/vomla_temp_IP.txt.";
    }
    void guardShowsWhatEscapes() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        BoxWatcher watcher;
        Guarded([kind] {
            switch (kind) {
            case 0:
                throw Exception("Boom");
            case 1:
                throw EIdConnClosedGracefully();
            case 2:
                throw std::runtime_error("not an Exception");
            // std::bad_alloc is itself a std::exception, yet it must show its own text where case
            // 2 shows none, so it has to be told apart before the general case.
            case 4:
                throw std::bad_alloc();
            case 5:
                throw EOutOfMemory("Out of memory.\r\nReading the address history "
                                   "/h/vomla_temp_IP.txt");
            // Also serves kind 3, which has no case of its own: a thrown int has no type in common
            // with the exception classes.
            default:
                throw 42;
            }
        });
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(watcher.seen().front().text), text);
        QCOMPARE(watcher.seen().front().icon, QMessageBox::Critical);
    }

    void guardOfAbortShowsNothing() {
        BoxWatcher watcher;
        Guarded([] { throw EAbort("silent"); });
        QTest::qWait(50);
        QVERIFY(watcher.seen().empty());
    }

    // The last resort: an exception thrown inside event delivery is shown and
    // the event loop goes on.
    void notifyCatches() {
        BoxWatcher watcher;
        ThrowingObject target;
        // postEvent takes ownership, so the event must come from the heap. It is delivered only
        // once the loop runs, which happens inside the wait below.
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.seen().size(), std::size_t{1}, 5000);
        QCOMPARE(watcher.seen().front().text, std::string("Thrown from an event handler."));
        bool ranLater = false;
        // A zero timer fires only from a running event loop, so this shows that events are still
        // handled after the exception.
        QTimer::singleShot(0, [&ranLater] { ranLater = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ranLater, 5000);
    }

    void plainMessage() {
        BoxWatcher watcher;
        ShowMessage("Load XML Document from file failed!");
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        const SeenBox& box = watcher.seen().front();
        QCOMPARE(box.title, std::string("application_test"));
        QCOMPARE(box.text, std::string("Load XML Document from file failed!"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, std::vector<std::string>{"OK"});
        QCOMPARE(box.format, Qt::PlainText);
        // An empty screen rectangle would make the centring check below meaningless.
        QVERIFY(!box.screen.isEmpty());
        // One pixel of slack, because QRect::center() rounds to whole pixels when a width or
        // height is even.
        QVERIFY2(std::abs(box.frame.center().x() - box.screen.center().x()) <= 1 &&
                     std::abs(box.frame.center().y() - box.screen.center().y()) <= 1,
                 qPrintable(QStringLiteral("box at %1,%2 %3x%4")
                                .arg(box.frame.x())
                                .arg(box.frame.y())
                                .arg(box.frame.width())
                                .arg(box.frame.height())));
    }

    void startupFailure_data() {
        QTest::addColumn<bool>("isException");
        QTest::addColumn<QString>("text");
        // The text already ends in a full stop and must not gain a second one.
        QTest::newRow("Exception") << true << "Winsock Initialization Error.";
        QTest::newRow("out of memory") << false << "Out of memory.";
    }
    void startupFailure() {
        QFETCH(bool, isException);
        QFETCH(QString, text);
        BoxWatcher watcher;
        // The cast holds only while the test's main() creates a TApplication as the application
        // object; runUntilClosed relies on the same.
        auto* app = static_cast<TApplication*>(QCoreApplication::instance());
        const LoopBound bound(5000);
        // The return type is spelled out because the body only throws, and would otherwise be
        // deduced as void.
        RunApplication(*app, [isException]() -> QWidget* {
            if (isException) {
                throw Exception("Winsock Initialization Error.");
            }
            throw std::bad_alloc();
        });
        // The run ends after the box, without an event loop that nothing would end.
        QVERIFY2(!bound.reached(), "the event loop ran after the start-up failure");
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(watcher.seen().front().text), text);
        // Lists the windows on screen while the box was up: a failed start must not leave a
        // half-built main window behind it.
        QVERIFY(watcher.seen().front().visibleWindows.empty());
    }

    // The normal run: the window is shown, closing it ends the loop and the
    // window goes with the run.
    void runUntilClosed() {
        auto* app = static_cast<TApplication*>(QCoreApplication::instance());
        bool wasShown = false;
        // A QPointer turns null when its widget is deleted, so it can be examined after the run
        // without touching freed memory.
        QPointer<QWidget> shown;
        const LoopBound bound(10000);
        RunApplication(*app, [&wasShown, &shown] {
            auto* window = new QWidget;
            shown = window;
            // The window is the timer's context object, so the callback cannot run on a deleted
            // window. Visibility is read before close(), which hides the window.
            QTimer::singleShot(50, window, [window, &wasShown] {
                wasShown = window->isVisible();
                window->close();
            });
            return window;
        });
        QVERIFY2(!bound.reached(), "closing the window did not end the event loop");
        QVERIFY(wasShown);
        // The builder hands over a window without a parent and nothing in this test deletes it, so
        // a null pointer here means the run did.
        QVERIFY2(shown.isNull(), "the window outlived the run");
    }
};

// The class is defined in a .cpp file with Q_OBJECT, so the moc output is included below, where
// the full class is already known.
REFERRAL_QTEST_MAIN(ApplicationTest)
#include "application_test.moc"
