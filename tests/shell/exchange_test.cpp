// SPDX-License-Identifier: Apache-2.0
// "Connect" end to end against a scripted server on 127.0.0.1 port 21: what the
// user sees for each kind of reply, and that the connection is closed and the
// busy cursor gone before any box shows.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>

#include "shell/Client_unit.h"
#include "tests/shell/form_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/line_server.h"
#include "tests/support/port21.h"
#include "tests/support/sample.h"

namespace {

// The grid with only the cells given as "col,row=text" written.
GridRows GridWith(const QStringList& cells) {
    // Starts from the blank grid, so a cell not named in the list is expected to be empty when the
    // whole grid is compared. The first '=' ends the address, so the text may itself hold '=' or
    // commas. The address gives the column first but the grid is indexed by row first: "7,1=P"
    // goes to grid[1][7]. at() throws on an address outside the grid, so a mistyped cell does not
    // pass unnoticed.
    GridRows grid = EmptyGrid();
    for (const QString& cell : cells) {
        const qsizetype eq = cell.indexOf('=');
        const QStringList at = cell.left(eq).split(',');
        grid.at(at[1].toUInt()).at(at[0].toUInt()) = cell.mid(eq + 1).toStdString();
    }
    return grid;
}

// Every box must find the connection closed and the normal cursor back.
std::function<bool()> ClosedAndIdle(TForm1& form) {
    // The form is captured by reference, so the watcher holding this predicate must be destroyed
    // before the form. In oneClick the watcher is declared after the form, which gives that order.
    return [&form] {
        return !form.TCPClient->Connected() && QApplication::overrideCursor() == nullptr;
    };
}

} // namespace

// The cases share one pattern: script the server, create the form, press Button1, then compare
// memo, grid, document state and history. The results are read straight after the click without
// waiting, so the tests rely on the whole exchange, including any box, being over when the click
// returns. The port is fixed, so the server of one case must be gone before the next can listen.
// Each server is a local variable for that reason.
class ExchangeTest : public QObject {
    Q_OBJECT
private slots:
    // A row describes what the server does and what must be left afterwards. Memo and loaded are
    // separate columns because a line can reach the memo and still fail to parse: "not XML" leaves
    // "hello" there with no active document.
    void oneClick_data() {
        QTest::addColumn<bool>("listen");
        QTest::addColumn<int>("kind"); // 0 reply and close, 1 close at once, 2 partial line
        // Ignored when nothing listens or when the server closes at once.
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("box"); // null: no box
        QTest::addColumn<QByteArray>("memo");
        QTest::addColumn<bool>("loaded");

        // A default-constructed QString is null, which oneClick tests with isNull(). An empty but
        // non-null string would mean a box with no text.
        const QString none;
        const QByteArray good("<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH></REF_I12></HL7XML>");
        // No server is created for this row, so the connection attempt itself fails. "Memo1" is
        // the text the memo has before anything is received, which shows that it was not touched.
        QTest::newRow("refused") << false << 0 << QByteArray() << "127.0.0.1"
                                 << "Socket Error # 10061\r\nConnection refused."
                                 << QByteArray("Memo1") << false;
        // The connection succeeds but no byte arrives, which counts as a failed receipt and leaves
        // the memo alone. In the "partial line" row some bytes do arrive before the close, and
        // there the memo is replaced by an empty text.
        QTest::newRow("closed at once")
            << true << 1 << QByteArray() << "127.0.0.1"
            << "Connection Closed Gracefully." << QByteArray("Memo1") << false;
        // The line is complete, so it reaches the memo without its line feed, and the parser then
        // rejects it. The box quotes the parser's message, the line number and the source line.
        QTest::newRow("unterminated tag")
            << true << 0 << QByteArray("<HL7XML>\n") << "127.0.0.1"
            << "Premature end of data in tag HL7XML line 1\r\nLine: 1\r\n<HL7XML>."
            << QByteArray("<HL7XML>") << false;
        QTest::newRow("not XML") << true << 0 << QByteArray("hello\n") << "127.0.0.1"
                                 << "Start tag expected, '<' not found\r\nLine: 1\r\nhello."
                                 << QByteArray("hello") << false;
        // Markup in the quoted source is shown, not rendered.
        QTest::newRow("markup in message")
            << true << 0 << QByteArray("<b>x</i>\n") << "127.0.0.1"
            << "Opening and ending tag mismatch: b line 1 and i\r\nLine: 1\r\n<b>x</i>."
            << QByteArray("<b>x</i>") << false;
        // A line begun and never ended is no network error: the empty text is loaded.
        QTest::newRow("partial line") << true << 2 << QByteArray("<HL7XML>") << "127.0.0.1"
                                      << "Document is empty\r\nLine: 1\r\n"
                                      << QByteArray() << false;
        // The first line ends at the leading LF and is therefore empty. "<a/>" is a further line
        // and is not read, so the result is the same as for a partial line, although "<a/>" alone
        // would parse.
        QTest::newRow("line starts with LF") << true << 0 << QByteArray("\n<a/>\n") << "127.0.0.1"
                                             << "Document is empty\r\nLine: 1\r\n"
                                             << QByteArray() << false;
        // The CR belongs to the line end, not to the text: the memo must hold the document without
        // it.
        QTest::newRow("CR LF") << true << 0 << good + "\r\n"
                               << "127.0.0.1" << none << good << true;
        // Reading stops at the first line end. If "<other/>" were joined to the text, the document
        // would have two root elements and fail to parse.
        QTest::newRow("further lines ignored") << true << 0 << good + "\n<other/>\n"
                                               << "127.0.0.1" << none << good << true;
        // The byte 0xFC is u-umlaut in ISO-8859-1 but is not valid UTF-8 by itself. The memo must
        // keep that single byte, and the parser must follow the encoding named in the declaration.
        QTest::newRow("Latin-1 byte for byte")
            << true << 0
            << QByteArray(
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><HL7XML>M\xfcller</HL7XML>\n")
            << "127.0.0.1" << none
            << QByteArray(
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><HL7XML>M\xfcller</HL7XML>")
            << true;
        // The mixed case matters for the history checks: the address is recorded as typed, not in
        // lower case.
        QTest::newRow("host LocalHost") << true << 0 << good + "\n"
                                        << "LocalHost" << none << good << true;
    }
    // Runs before each data row as well as before each plain test, so an address recorded by one
    // row cannot make the next row's history look right.
    void init() { ResetHistory(); }

    void oneClick() {
        QFETCH(bool, listen);
        QFETCH(int, kind);
        QFETCH(QByteArray, sent);
        QFETCH(QString, host);
        QFETCH(QString, box);
        QFETCH(QByteArray, memo);
        QFETCH(bool, loaded);
        // Ports below 1024 are reserved for privileged processes on many Unix systems, so a
        // machine may not allow the server to listen here.
        SKIP_WITHOUT_PORT_21();

        // Optional, because the "refused" row needs port 21 to have no listener at all. It is
        // declared before the form so that it is destroyed after the form.
        std::optional<LineServer> server;
        if (listen) {
            LineServer::Script script;
            if (kind == 0) {
                script = LineServer::Reply(sent.toStdString());
            } else if (kind == 1) {
                script = {LineServer::Close()};
            } else {
                // No line feed is added to the bytes here, so the client sees a line begin and the
                // connection end before the line does.
                script = {LineServer::Send(sent.toStdString()), LineServer::Close()};
            }
            server.emplace(21, script);
            QVERIFY2(server->ok(), server->error().c_str());
        }
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        form->ComboBox1->setEditText(host);
        // Must exist before the click: a modal box blocks the click until it is dismissed, so
        // nothing after the click could answer it.
        BoxWatcher watcher(ClosedAndIdle(*form));
        QTest::mouseClick(form->Button1, Qt::LeftButton);

        // The text of an unexpected box is copied into a named string first, so that the failure
        // message can print it and the pointer from c_str() stays valid.
        if (box.isNull()) {
            const std::string shown = watcher.seen().empty() ? "" : watcher.seen().front().text;
            QVERIFY2(watcher.seen().empty(), shown.c_str());
        } else {
            QCOMPARE(watcher.seen().size(), std::size_t{1});
            const SeenBox& seen = watcher.seen().front();
            QCOMPARE(QString::fromStdString(seen.text), box);
            // Compared as well as the box's text so that the label is known to carry the same
            // string. In the markup row "<b>x</i>" must be there with its tags.
            QCOMPARE(QString::fromStdString(seen.labelText), box);
            QCOMPARE(seen.icon, QMessageBox::Critical);
            QCOMPARE(seen.buttons, std::vector<std::string>{"OK"});
            QCOMPARE(seen.title, std::string("exchange_test"));
            QVERIFY2(seen.probe, "connection open or busy cursor while the box showed");
        }
        QCOMPARE(QByteArray::fromStdString(form->Memo1->Text()), memo);
        QCOMPARE(form->XMLDocument1->Active(), loaded);
        QVERIFY(!form->TCPClient->Connected());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(form->TCPClient->Port, 21);
        if (server) {
            // A single click makes a single connection, with no retry after an error.
            QCOMPARE(server->connections(), 1);
            // The client sends nothing at all.
            QVERIFY(server->WaitFinished(1, std::chrono::seconds(10)));
            // received() is read after the server has finished its script. Read earlier, an empty
            // result could just mean that bytes had not arrived yet.
            QCOMPARE(server->received(), std::string());
        }
        QVERIFY(form->isVisible());
        // Only an exchange that completed is remembered.
        const QByteArray history = loaded ? host.toUtf8() + "\r\n" : QByteArray("");
        // After a failed exchange the file is expected to exist and be empty, which differs from
        // std::nullopt, the value for a file that is not there.
        QCOMPARE(HistoryBytes(), std::optional<std::string>(history.toStdString()));
        // A failed exchange adds nothing to the list but leaves the typed host in the edit field,
        // so the user can try again.
        QCOMPARE(ItemsOf(form->ComboBox1), loaded ? QStringList{host} : QStringList());
        QCOMPARE(form->ComboBox1->currentText(), host);
    }

    // The sample referrals end to end: the grid read back, errors of the walk,
    // and the history recorded only after a walk that completed.
    void samples_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("cells"); // "col,row=text" of the cells written
        QTest::addColumn<bool>("recorded");
        // Columns are positions in the grid, not HL7 field numbers: the date, MSH-7, stands in
        // column 4 of row 1. Column 0 holds the segment name, and row 0 the message type.
        const QStringList msh{"0,0=REF_I12",
                              "0,1=MSH",
                              "1,1=|",
                              "2,1=^~\\&",
                              "3,1=NORTHVALE GP PRACTICE",
                              "4,1=20261221093015",
                              "5,1=REF^I12",
                              "6,1=RFC20261221-0042",
                              "7,1=P",
                              "8,1=2.5"};
        // The patient name, cell 1,2, is left out because the two complete samples differ there.
        // Each row adds its own.
        const QStringList rest{"0,2=PID",
                               "2,2=F",
                               "3,2=NV-0048213^^^NORTHVALE^MR",
                               "4,2=(555)555-0147",
                               "0,3=OBX",
                               "1,3=Referred to cardiology: exertional chest pain for 3 weeks, ECG "
                               "normal at rest",
                               "0,4=AL1",
                               "1,4=1",
                               "2,4=DA",
                               "3,4=PCN^Penicillin",
                               "4,4=SV"};
        QTest::newRow("referral") << "referral.xml" << QString()
                                  << msh + rest + QStringList{"1,2=Quellmann^Ilse^Marta"} << true;
        // The file is in Latin-1 while the expected cell is UTF-8, so this checks the conversion
        // on the way to the grid. The literal is split before the last "e" because a hex escape
        // takes every hex digit that follows: "\xa9e" would be read as one escape.
        QTest::newRow("Latin-1") << "referral-latin1.xml" << QString()
                                 << msh + rest +
                                        QStringList{
                                            QString::fromUtf8("1,2=Lef\xc3\xa8vre^Ren\xc3\xa9"
                                                              "e")}
                                 << true;
        // The walk stops at the empty field after the name has been written. The rest of the PID
        // row, OBX and AL1 therefore stay blank, and the address is not recorded although the
        // document loaded.
        QTest::newRow("empty field")
            << "referral-empty-field.xml"
            << "Could not convert variant of type (Null) into type (String)"
            << msh + QStringList{"0,2=PID", "1,2=Quellmann^Ilse^Marta"} << false;
        // The name field itself fails here, so "PID" stands alone in its row: the segment name is
        // written before the segment's fields.
        QTest::newRow("nested component") << "referral-nested-component.xml"
                                          << "Element does not contain a single text node."
                                          << msh + QStringList{"0,2=PID"} << false;
    }
    void samples() {
        QFETCH(QString, file);
        QFETCH(QString, box);
        QFETCH(QStringList, cells);
        QFETCH(bool, recorded);
        SKIP_WITHOUT_PORT_21();
        LineServer server(21, LineServer::Reply(SampleBytes(file.toStdString())));
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        // Selects the patient name cell before the exchange, so the later checks have a selection
        // and an explanation that a receipt could disturb. CellRect takes the column first.
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(1, 2).center());
        QCOMPARE(form->Edit1->text(), QStringLiteral("PID-5 Patient name"));
        BoxWatcher watcher;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        if (box.isNull()) {
            QVERIFY(watcher.seen().empty());
        } else {
            QCOMPARE(watcher.seen().size(), std::size_t{1});
            QCOMPARE(QString::fromStdString(watcher.seen().front().text), box);
        }
        // Compares the whole grid, so a cell written after the point of failure is caught as well
        // as one that is missing.
        QCOMPARE(ReadGrid(*form->StringGrid1), GridWith(cells));
        // A receipt changes neither the explanation nor the selection.
        QCOMPARE(form->Edit1->text(), QStringLiteral("PID-5 Patient name"));
        QCOMPARE(form->StringGrid1->Col(), 1);
        QCOMPARE(form->StringGrid1->Row(), 2);
        QCOMPARE(HistoryBytes(), std::optional<std::string>(recorded ? "127.0.0.1\r\n" : ""));
        // Both nodes must be set after a failed walk too, not just after a completed one.
        QVERIFY(form->MessageNode != nullptr);
        QCOMPARE(form->MessageNode->NodeName(), std::string("REF_I12"));
        QVERIFY(form->FieldNode != nullptr);
    }

    // The grid holds one document: a referral for another patient that has no
    // PID-13 and no AL1-4 leaves nothing of the first one beside its own
    // values; a receipt that fails before a document loads leaves the cells
    // whole; a walk that fails leaves only what it wrote of its own document.
    void oneDocumentInTheGrid() {
        SKIP_WITHOUT_PORT_21();
        const std::string first =
            "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH>"
            "<PID><PID.5>Alder^Anna</PID.5><PID.8>F</PID.8><PID.3>A-1</PID.3>"
            "<PID.13>(555)555-0101</PID.13></PID><OBX><OBX.5>first</OBX.5></OBX>"
            "<AL1><AL1.1>1</AL1.1><AL1.2>DA</AL1.2><AL1.3>PCN</AL1.3><AL1.4>SV</AL1.4></AL1>"
            "</REF_I12></HL7XML>";
        // Besides PID.13 and AL1.4 it also lacks MSH.2. Cells 4,2, 4,4 and 2,1, filled by the
        // first referral, must therefore come out blank.
        const std::string second =
            "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH>"
            "<PID><PID.5>Birch^Bruno</PID.5><PID.8>M</PID.8><PID.3>B-2</PID.3></PID>"
            "<OBX><OBX.5>second</OBX.5></OBX>"
            "<AL1><AL1.1>1</AL1.1><AL1.2>FA</AL1.2><AL1.3>NUT</AL1.3></AL1></REF_I12></HL7XML>";
        // The document is well formed and loads. The empty PID.8 then stops the walk after the
        // name.
        const std::string failing = "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH>"
                                    "<PID><PID.5>Cedar^Carl</PID.5><PID.8/></PID>"
                                    "</REF_I12></HL7XML>";
        // Connections take the scripts in order, so the order here must match the four clicks
        // below.
        LineServer server(21, std::vector<LineServer::Script>{
                                  LineServer::Reply(first + "\n"),
                                  LineServer::Reply(second + "\n"),
                                  {LineServer::Close()},
                                  LineServer::Reply(failing + "\n"),
                              });
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        BoxWatcher watcher;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        // PID.13 goes to column 4 of row 2. Without this check the cell could have been blank from
        // the start, and its being blank after the second receipt would prove nothing.
        QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(4), std::string("(555)555-0101"));

        QTest::mouseClick(form->Button1, Qt::LeftButton);
        const GridRows secondGrid =
            GridWith({"0,0=REF_I12", "0,1=MSH", "1,1=|", "0,2=PID", "1,2=Birch^Bruno", "2,2=M",
                      "3,2=B-2", "0,3=OBX", "1,3=second", "0,4=AL1", "1,4=1", "2,4=FA", "3,4=NUT"});
        QCOMPARE(ReadGrid(*form->StringGrid1), secondGrid);
        QVERIFY(watcher.seen().empty());

        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        QCOMPARE(watcher.seen().back().text, std::string("Connection Closed Gracefully."));
        // The connection closed before a document arrived, so the grid must not have been cleared:
        // clearing waits until a new document has loaded.
        QCOMPARE(ReadGrid(*form->StringGrid1), secondGrid);

        QTest::mouseClick(form->Button1, Qt::LeftButton);
        // seen() accumulates over the clicks, so the count is 2 here although this click raised
        // one box.
        QCOMPARE(watcher.seen().size(), std::size_t{2});
        QCOMPARE(ReadGrid(*form->StringGrid1),
                 GridWith({"0,0=REF_I12", "0,1=MSH", "1,1=|", "0,2=PID", "1,2=Cedar^Carl"}));
        QCOMPARE(server.connections(), 4);
        // The two completed walks recorded the address once.
        QCOMPARE(HistoryBytes(), std::optional<std::string>("127.0.0.1\r\n"));
    }

    // What a second window listens to: DocumentLoaded with the host once the
    // document has loaded, before the walk (the grid already cleared, nothing
    // of the new document in it yet); WalkStopped with the failing field before
    // the error shows; neither for a receipt that fails.
    void windowSignals_data() {
        // The "receipt fails" row expects a box but neither signal. The two failing walks expect
        // both, as their documents do load.
        QTest::addColumn<QString>("file");      // sample file, or empty: the server closes
        QTest::addColumn<bool>("loaded");       // DocumentLoaded expected
        QTest::addColumn<QString>("stoppedAt"); // name of the node WalkStopped gives, or null
        QTest::newRow("referral") << "referral.xml" << true << QString();
        QTest::newRow("empty field") << "referral-empty-field.xml" << true << "PID.8";
        QTest::newRow("nested component") << "referral-nested-component.xml" << true << "PID.5";
        QTest::newRow("receipt fails") << QString() << false << QString();
    }
    void windowSignals() {
        QFETCH(QString, file);
        QFETCH(bool, loaded);
        QFETCH(QString, stoppedAt);
        SKIP_WITHOUT_PORT_21();
        LineServer::Script script{LineServer::Close()};
        if (!file.isEmpty()) {
            script = LineServer::Reply(SampleBytes(file.toStdString()));
        }
        // A first receipt fills the grid, so that clearing it shows.
        LineServer server(
            21, std::vector<LineServer::Script>{LineServer::Reply(SampleBytes()), script});
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        form->ComboBox1->setEditText("localhost");
        BoxWatcher watcher;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        // Also fixes the starting point for boxesAtStop below: no box has been counted before the
        // second click.
        QVERIFY(watcher.seen().empty());

        QStringList sources;
        std::vector<GridRows> gridAtLoad;
        std::vector<const IXMLNode*> stopped;
        std::vector<std::size_t> boxesAtStop;
        std::vector<IXMLNodePtr> fieldAtStop;
        // Connected after the first receipt, so the lists hold events of the second click alone.
        // The grid is copied inside the slot because the walk fills it right after the signal. By
        // default a failing QVERIFY in the lambda marks the test as failed but leaves just the
        // lambda.
        connect(form.get(), &TForm1::DocumentLoaded, this, [&](const QString& source) {
            sources << source;
            gridAtLoad.push_back(ReadGrid(*form->StringGrid1));
            QVERIFY(form->XMLDocument1->Active());
            QVERIFY(!form->TCPClient->Connected());
        });
        // Records how many boxes had shown and which field the form pointed at while the signal
        // was being delivered. Both may have changed once the click returns.
        connect(form.get(), &TForm1::WalkStopped, this, [&](const IXMLNode* node) {
            stopped.push_back(node);
            boxesAtStop.push_back(watcher.seen().size());
            fieldAtStop.push_back(form->FieldNode);
        });
        QTest::mouseClick(form->Button1, Qt::LeftButton);

        QCOMPARE(sources, loaded ? QStringList{"localhost"} : QStringList());
        if (loaded) {
            // The first receipt filled the grid, so a blank grid here proves it was cleared before
            // the signal. front() is valid because the comparison of sources above has already
            // shown that the slot ran.
            QCOMPARE(gridAtLoad.front(), EmptyGrid());
        }
        if (stoppedAt.isNull()) {
            QVERIFY(stopped.empty());
        } else {
            QCOMPARE(stopped.size(), std::size_t{1});
            QVERIFY(stopped.front() != nullptr);
            QCOMPARE(QString::fromStdString(stopped.front()->NodeName()), stoppedAt);
            // The signal must give the very node that FieldNode holds at that moment, not another
            // one of the same name.
            QCOMPARE(stopped.front(), fieldAtStop.front().get());
            // Zero boxes at the signal and one afterwards together show that listeners hear of the
            // failing field before the user sees the error.
            QCOMPARE(boxesAtStop.front(), std::size_t{0});
            QCOMPARE(watcher.seen().size(), std::size_t{1});
        }
        // The connections are bound to the test object, which outlives this function, while the
        // lambdas refer to its local variables. Those are destroyed before the form, so a signal
        // sent during the form's destruction would otherwise reach dead objects.
        disconnect(form.get(), nullptr, this, nullptr);
    }

    // Each completed exchange appends its address unless present, byte for
    // byte; the list follows the file and the text stays.
    void historyAcrossExchanges() {
        SKIP_WITHOUT_PORT_21();
        // Written with a bare LF and no final line end, while the file is expected to hold CR LF
        // throughout afterwards. This shows that an update rewrites the old lines as well and does
        // not just append to them.
        ResetHistory("a\nb");
        // The one script serves all four connections. An empty root element is enough for an
        // exchange to complete and be recorded.
        LineServer server(21, LineServer::Reply("<HL7XML/>\n"));
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        QCOMPARE(ItemsOf(form->ComboBox1), QStringList({"a", "b"}));
        BoxWatcher watcher;
        for (const char* host : {"localhost", "localhost", "LOCALHOST", "127.0.0.1"}) {
            form->ComboBox1->setEditText(host);
            QTest::mouseClick(form->Button1, Qt::LeftButton);
            QCOMPARE(form->ComboBox1->currentText(), QString::fromUtf8(host));
        }
        QVERIFY(watcher.seen().empty());
        QCOMPARE(server.connections(), 4);
        QCOMPARE(HistoryBytes(),
                 std::optional<std::string>("a\r\nb\r\nlocalhost\r\nLOCALHOST\r\n127.0.0.1\r\n"));
        QCOMPARE(ItemsOf(form->ComboBox1),
                 QStringList({"a", "b", "localhost", "LOCALHOST", "127.0.0.1"}));
    }

    // The file removed while the program runs: the walk still shows, the
    // update reports the file, and the file is not created again.
    void historyDeletedWhileRunning() {
        SKIP_WITHOUT_PORT_21();
        LineServer server(21, LineServer::Reply("<HL7XML><REF_I12/></HL7XML>\n"));
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        // An entry that is in the list but not in the file: if the failed update emptied or
        // reloaded the list, "kept" would be lost.
        form->ComboBox1->SetItems({"kept"});
        form->ComboBox1->setEditText("127.0.0.1");
        // Must come after NewForm(), so that the file disappears under a running form and is not
        // merely absent when the form starts.
        ResetHistory();
        BoxWatcher watcher;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        QCOMPARE(watcher.seen().front().text, "Cannot open file " + HistoryPath() + ".");
        // The grid is filled although the history failed, so the walk runs before the update.
        QCOMPARE(ReadGrid(*form->StringGrid1).at(0).at(0), std::string("REF_I12"));
        QCOMPARE(HistoryBytes(), std::nullopt);
        QCOMPARE(ItemsOf(form->ComboBox1), QStringList{"kept"});
    }

    // An error leaves the window usable; the next press is a new connection
    // that uses nothing of the first.
    void nextPressStartsAfresh() {
        SKIP_WITHOUT_PORT_21();
        const std::string good = "<HL7XML><REF_I12/></HL7XML>";
        // The first reply breaks off in "<HL7" with no line end. Were those bytes kept for the
        // next connection, the second line would read "<HL7<HL7XML>..." and neither parse nor
        // match the memo check.
        LineServer server(21, std::vector<LineServer::Script>{
                                  {LineServer::Send("<HL7"), LineServer::Close()},
                                  LineServer::Reply(good + "\n"),
                                  {LineServer::Close()},
                              });
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        BoxWatcher watcher;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        QVERIFY(!form->XMLDocument1->Active());
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        // Still one box: the second exchange raised none.
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        QCOMPARE(form->Memo1->Text(), good);
        QVERIFY(form->XMLDocument1->Active());
        // A failed receipt keeps the memo and the last document.
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(watcher.seen().size(), std::size_t{2});
        QCOMPARE(watcher.seen().back().text, std::string("Connection Closed Gracefully."));
        QCOMPARE(form->Memo1->Text(), good);
        QVERIFY(form->XMLDocument1->Active());
        QCOMPARE(server.connections(), 3);
    }

    // Enter connects from the button, never from the combo box.
    void enterKey_data() {
        QTest::addColumn<bool>("onButton");
        QTest::addColumn<int>("connections");
        QTest::newRow("button") << true << 1;
        QTest::newRow("combo box") << false << 0;
    }
    // Sends Return to the focused widget and then counts the connections that reached the server.
    void enterKey() {
        QFETCH(bool, onButton);
        QFETCH(int, connections);
        SKIP_WITHOUT_PORT_21();
        LineServer server(21, LineServer::Reply("<HL7XML/>\n"));
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        // The two members are pointers to different classes, so one is cast to give the
        // conditional expression a common type.
        QWidget* target = onButton ? static_cast<QWidget*>(form->Button1) : form->ComboBox1;
        target->setFocus();
        BoxWatcher watcher;
        QTest::keyClick(target, Qt::Key_Return);
        // That no connection is made cannot be waited for as an event. The pause gives a wrongly
        // started exchange time to reach the server before the count is read.
        QTest::qWait(100);
        QCOMPARE(server.connections(), connections);
        QVERIFY(watcher.seen().empty());
        // For the button the document must have loaded, so a connection without a completed
        // receipt does not pass. For the combo box nothing may be loaded.
        QCOMPARE(form->XMLDocument1->Active(), onButton);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the .moc include must follow its definition.
// Without it the meta-object functions are undefined at link time.
REFERRAL_QTEST_MAIN(ExchangeTest)
#include "exchange_test.moc"
