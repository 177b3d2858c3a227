// SPDX-License-Identifier: Apache-2.0
// The window while Connect waits for a slow, silent or unanswering server on
// 127.0.0.1 port 21: it repaints and shows the busy cursor, takes no other
// input, and Escape or closing it ends the exchange at once, without a box, a
// changed cell or a recorded address. The bounds are generous: they tell a
// window that reacts from one that waits for the server.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "shell/Client_unit.h"
#include "shell/message_files.h"
#include "tests/shell/form_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/full_backlog.h"
#include "tests/support/line_server.h"
#include "tests/support/port21.h"
#include "tests/support/sample.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long long Ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Counts the paint events a widget gets, and when the last one came.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        return false;
    }
};

} // namespace

class ExchangeWaitTest : public QObject {
    Q_OBJECT
private slots:
    void init() { ResetHistory(); }

    // Escape, or the window closed, one second into a wait for a server that
    // stays silent or only answers after 20 s: the exchange ends within a
    // second, the connection is closed, and nothing of the window changes.
    void endedByTheUser_data() {
        QTest::addColumn<bool>("escape"); // else the window is closed
        QTest::addColumn<bool>("silent"); // else the server answers after 20 s
        QTest::newRow("Escape, silent server") << true << true;
        QTest::newRow("Escape, delayed reply") << true << false;
        QTest::newRow("close, silent server") << false << true;
        QTest::newRow("close, delayed reply") << false << false;
    }
    void endedByTheUser() {
        QFETCH(bool, escape);
        QFETCH(bool, silent);
        SKIP_WITHOUT_PORT_21();
        const LineServer::Script slow =
            silent ? LineServer::Script{LineServer::Silent(20000)}
                   : LineServer::Script{LineServer::Wait(20000), LineServer::Send(SampleBytes()),
                                        LineServer::Close()};
        std::optional<LineServer> server;
        server.emplace(21, std::vector<LineServer::Script>{LineServer::Reply(SampleBytes()), slow});
        QVERIFY2(server->ok(), server->error().c_str());
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        BoxWatcher watcher;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QVERIFY(watcher.seen().empty());
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(1, 2).center());
        const GridRows grid = ReadGrid(*form->StringGrid1);
        const std::string memo = form->Memo1->Text();
        const std::optional<std::string> history = HistoryBytes();
        QCOMPARE(history, std::optional<std::string>("127.0.0.1\r\n"));

        form->ComboBox1->setEditText("localhost");
        Clock::time_point ended;
        bool waiting = false;
        QTimer::singleShot(1000, form.get(), [&] {
            waiting = form->Exchanging();
            ended = Clock::now();
            if (escape) {
                QTest::keyClick(form->Button1, Qt::Key_Escape);
            } else {
                form->close();
            }
        });
        const Clock::time_point pressed = Clock::now();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        const Clock::time_point returned = Clock::now();

        QVERIFY2(waiting, "the exchange had ended before the second");
        QVERIFY2(
            returned - ended < 1s,
            qPrintable(QStringLiteral("the exchange ended %1 ms after").arg(Ms(returned - ended))));
        QVERIFY(returned - pressed >= 900ms);
        QVERIFY(!form->Exchanging());
        QVERIFY(!form->TCPClient->Connected());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        if (silent) {
            QVERIFY2(server->WaitFinished(2, 1s), "the server did not see the close");
        }
        QCOMPARE(server->connections(), 2);
        QVERIFY2(watcher.seen().empty(),
                 watcher.seen().empty() ? "" : watcher.seen().front().text.c_str());
        QCOMPARE(ReadGrid(*form->StringGrid1), grid);
        QCOMPARE(form->Memo1->Text(), memo);
        QCOMPARE(HistoryBytes(), history);
        QCOMPARE(ItemsOf(form->ComboBox1), QStringList{"127.0.0.1"});
        QCOMPARE(form->Edit1->text(), QStringLiteral("PID-5 Patient name"));
        QCOMPARE(form->isVisible(), escape);
        if (escape) {
            // The window takes the next Connect as before.
            server.reset();
            LineServer good(21, LineServer::Reply(SampleBytes()));
            QVERIFY2(good.ok(), good.error().c_str());
            QTest::mouseClick(form->Button1, Qt::LeftButton);
            QVERIFY(watcher.seen().empty());
            QCOMPARE(good.connections(), 1);
            QCOMPARE(HistoryBytes(), std::optional<std::string>("127.0.0.1\r\nlocalhost\r\n"));
        }
    }

    // The wait goes on after the receipt: through the load of the line (here
    // a long one of many small elements, which takes a second or more) and
    // through the history's update while another program holds its lock. In
    // each the window repaints and Escape or a close ends the wait at once:
    // no box, no address recorded; Escape after the load leaves the grid as it
    // was, and the next Connect works as before.
    void laterStagesEndedByTheUser_data() {
        QTest::addColumn<bool>("load");   // else the history's update
        QTest::addColumn<bool>("escape"); // else the window is closed
        QTest::newRow("Escape during the load") << true << true;
        QTest::newRow("close during the load") << true << false;
        QTest::newRow("Escape during the history's lock wait") << false << true;
        QTest::newRow("close during the history's lock wait") << false << false;
    }
    void laterStagesEndedByTheUser() {
        QFETCH(bool, load);
        QFETCH(bool, escape);
        SKIP_WITHOUT_PORT_21();
        std::string line;
        if (load) {
            line = "<HL7XML>";
            while (line.size() < 60'000'000)
                line += "<a/>";
            line += "</HL7XML>";
        } else {
            line = SampleLine();
        }
        ResetHistory(std::string("10.0.0.1\r\n"));
        // flock locks belong to the open file: this one keeps the client's out.
        const int holder = ::open(HistoryPath().c_str(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        struct Close {
            int fd;
            ~Close() { ::close(fd); }
        } closeHolder{holder};
        if (!load)
            QVERIFY(::flock(holder, LOCK_EX | LOCK_NB) == 0);
        LineServer server(21, {LineServer::Reply(line + "\n"), LineServer::Reply(SampleBytes())});
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        PaintCounter paints(form->StringGrid1);
        BoxWatcher watcher;
        const GridRows before = ReadGrid(*form->StringGrid1);
        const QStringList items = ItemsOf(form->ComboBox1);

        // The stage is seen from a timer, which runs only while the window's
        // thread waits in its event loop. The load runs while the line
        // arrives: once the server has sent the whole line, the load is what
        // the wait still waits for (it lags well behind the receipt).
        auto inStage = [&] {
            if (!form->Exchanging())
                return false;
            if (load)
                return server.finished() >= 1;
            return ReadGrid(*form->StringGrid1).at(2).at(1) == "Quellmann^Ilse^Marta";
        };
        int paintsAtStage = -1;
        int paintsAtEnd = -1;
        Clock::time_point ended;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
            if (paintsAtStage < 0 && inStage()) {
                paintsAtStage = paints.count;
                form->StringGrid1->update();
                QTimer::singleShot(100, form.get(), [&] {
                    paintsAtEnd = paints.count;
                    ended = Clock::now();
                    if (escape)
                        QTest::keyClick(form->Button1, Qt::Key_Escape);
                    else
                        form->close();
                });
            }
        });
        poll.start();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        const Clock::time_point returned = Clock::now();
        poll.stop();

        QVERIFY2(paintsAtStage >= 0, "the window's thread never waited in that stage");
        QVERIFY2(paintsAtEnd > paintsAtStage, "no repaint during the wait");
        QVERIFY2(
            returned - ended < 500ms,
            qPrintable(QStringLiteral("the wait ended %1 ms after").arg(Ms(returned - ended))));
        QVERIFY(!form->Exchanging());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QVERIFY2(watcher.seen().empty(),
                 watcher.seen().empty() ? "" : watcher.seen().front().text.c_str());
        QCOMPARE(HistoryBytes(), std::optional<std::string>("10.0.0.1\r\n"));
        QCOMPARE(ItemsOf(form->ComboBox1), items);
        QCOMPARE(form->isVisible(), escape);
        if (load) {
            QCOMPARE(ReadGrid(*form->StringGrid1), before);
            // Nothing of the ended line is left for Ctrl+S.
            QCOMPARE(form->findChild<TMessageFiles*>()->Kept(), std::nullopt);
        }
        if (escape) {
            ::flock(holder, LOCK_UN);
            QTest::mouseClick(form->Button1, Qt::LeftButton);
            QVERIFY(watcher.seen().empty());
            QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(1), std::string("Quellmann^Ilse^Marta"));
            QCOMPARE(HistoryBytes(), std::optional<std::string>("10.0.0.1\r\n127.0.0.1\r\n"));
        }
    }

    // While the server takes its time, the window repaints, shows the busy
    // cursor and runs its timers; presses of Connect (mouse and Enter), a click
    // on a cell and the arrow keys change nothing: one exchange, the cell
    // selected before stays, and the reply then fills the grid as usual.
    void aliveButDeafWhileWaiting() {
        SKIP_WITHOUT_PORT_21();
        LineServer server(
            21, {LineServer::Wait(1500), LineServer::Send(SampleBytes()), LineServer::Close()});
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(1, 2).center());
        QCOMPARE(form->Edit1->text(), QStringLiteral("PID-5 Patient name"));
        PaintCounter paints(form->StringGrid1);
        BoxWatcher watcher;
        // A window shortcut (as Ctrl+U is) goes to its QShortcut, no widget.
        int shortcutHits = 0;
        QShortcut shortcut(QKeySequence(Qt::CTRL | Qt::Key_K), form.get());
        QObject::connect(&shortcut, &QShortcut::activated, [&] { ++shortcutHits; });

        int paintsBefore = -1;
        int paintsDuring = -1;
        bool busy = false;
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        QTimer::singleShot(200, form.get(), [&] {
            busy = QApplication::overrideCursor() != nullptr &&
                   QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            paintsBefore = paints.count;
            form->StringGrid1->update();
        });
        bool stillWaiting = false;
        QTimer::singleShot(1200, form.get(), [&] {
            paintsDuring = paints.count;
            stillWaiting = form->Exchanging();
        });
        for (int at : {500, 700, 900}) {
            QTimer::singleShot(at, form.get(), [&form] {
                QTest::mouseClick(form->Button1, Qt::LeftButton);
                form->Button1->setFocus();
                QTest::keyClick(form->Button1, Qt::Key_Return);
                QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                                  form->StringGrid1->CellRect(3, 4).center());
                QTest::keyClick(form->StringGrid1, Qt::Key_Down);
                QTest::keyClick(form->Button1, Qt::Key_K, Qt::ControlModifier);
            });
        }
        // The address is read once per press: what the box shows later is not
        // what the exchange used, nor what it records.
        QTimer::singleShot(1000, form.get(), [&form] { form->ComboBox1->setEditText("later"); });
        int ticksAtEnd = 0;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        ticksAtEnd = ticks;
        // Anything queued by the presses would start now.
        QTest::qWait(500);

        QVERIFY2(busy, "no busy cursor during the wait");
        QVERIFY2(stillWaiting, "the reply came before the repaint was looked at");
        QVERIFY2(
            paintsDuring > paintsBefore,
            qPrintable(QStringLiteral("paints %1 then %2").arg(paintsBefore).arg(paintsDuring)));
        QVERIFY2(ticksAtEnd >= 10, qPrintable(QString::number(ticksAtEnd)));
        QCOMPARE(server.connections(), 1);
        QVERIFY(watcher.seen().empty());
        QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(1), std::string("Quellmann^Ilse^Marta"));
        QCOMPARE(form->StringGrid1->Col(), 1);
        QCOMPARE(form->StringGrid1->Row(), 2);
        QCOMPARE(form->Edit1->text(), QStringLiteral("PID-5 Patient name"));
        QCOMPARE(HistoryBytes(), std::optional<std::string>("127.0.0.1\r\n"));
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(shortcutHits, 0);
        QTest::keyClick(form->Button1, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(shortcutHits, 1);
    }

    // A server that never accepts (its queue full, its SYNs dropped) ends at
    // the connect bound with the system's time-out message; the grid stays.
    void unansweredConnect() {
        SKIP_WITHOUT_PORT_21();
        std::optional<GridRows> grid;
        auto form = NewForm();
        {
            LineServer good(21, LineServer::Reply(SampleBytes()));
            QVERIFY2(good.ok(), good.error().c_str());
            QTest::mouseClick(form->Button1, Qt::LeftButton);
            grid = ReadGrid(*form->StringGrid1);
        }
        FullBacklog host(21);
        if (!host.ok()) {
            QSKIP(host.error().c_str());
        }
        form->TCPClient->ConnectTimeout = 300ms;
        BoxWatcher watcher;
        const Clock::time_point pressed = Clock::now();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QVERIFY(Clock::now() - pressed < 10s);
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        QCOMPARE(watcher.seen().front().text,
                 std::string("Socket Error # 10060\r\nConnection timed out."));
        QCOMPARE(ReadGrid(*form->StringGrid1), *grid);
        QVERIFY(!form->TCPClient->Connected());
    }
};

REFERRAL_QTEST_MAIN(ExchangeWaitTest)
#include "exchange_wait_test.moc"
