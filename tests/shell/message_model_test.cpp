// SPDX-License-Identifier: Apache-2.0
// The Message window's model against small documents: which rows it has, in
// which order, with which node, HL7 name and value; rows handed out in batches;
// the path to a node; long values.
#include <QAbstractItemModelTester>
#include <QTest>
#include <string>

#include "link/xml_document.h"
#include "shell/message_model.h"

namespace {

// The tree as the model hands it out, one row a line: indentation, then
// node | HL7 name | value. Fetches every batch.
void DumpInto(TMessageModel& model, const QModelIndex& parent, int depth, QStringList& lines) {
    while (model.canFetchMore(parent))
        model.fetchMore(parent);
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex node = model.index(r, TMessageModel::NodeColumn, parent);
        const QString hl7 = model.index(r, TMessageModel::Hl7NameColumn, parent).data().toString();
        const QString value = model.index(r, TMessageModel::ValueColumn, parent).data().toString();
        QString line = QString(depth * 2, u' ') + node.data().toString();
        if (!hl7.isEmpty() || !value.isEmpty())
            line += QStringLiteral(" | ") + hl7 + QStringLiteral(" | ") + value;
        lines << line;
        QCOMPARE(model.parent(node), parent);
        QCOMPARE(model.hasChildren(node), model.rowCount(node) > 0 || model.canFetchMore(node));
        DumpInto(model, node, depth + 1, lines);
    }
}

QStringList Dump(TMessageModel& model) {
    QStringList lines;
    DumpInto(model, {}, 0, lines);
    return lines;
}

struct Loaded {
    TXMLDocument doc;
    TMessageModel model;
    explicit Loaded(const std::string& xml) {
        doc.LoadFromXML(xml);
        const IXMLNodeList& top = doc.ChildNodes();
        model.SetDocument(&top, top.Count() > 0 ? top.Get(0) : nullptr);
    }
};

} // namespace

class MessageModelTest : public QObject {
    Q_OBJECT
private slots:
    void rows_data() {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("every node kind")
            << "<?xml version=\"1.0\"?><!DOCTYPE HL7XML [<!ENTITY e \"x\">]><!--before-->"
               "<?note look here?><HL7XML><REF_I12>text<![CDATA[<b>raw</b>]]><!--c-->&e;"
               "<?pi data?><MSH><MSH.1>|</MSH.1></MSH></REF_I12></HL7XML>"
            << QStringList{"!DOCTYPE HL7XML",
                           "#comment |  | before",
                           "?note |  | look here",
                           "HL7XML",
                           "  REF_I12",
                           "    #text |  | text",
                           "    #cdata-section |  | <b>raw</b>",
                           "    #comment |  | c",
                           "    &e;",
                           "    ?pi |  | data",
                           "    MSH",
                           "      MSH.1 |  | |"};
        // An element with a lone text shows it as its value; with more than a
        // text, each child is a row of its own.
        QTest::newRow("text alone and mixed")
            << "<HL7XML><REF_I12><PID><PID.5>Quellmann</PID.5><PID.8>F<!--x--></PID.8>"
               "<PID.9/></PID></REF_I12></HL7XML>"
            << QStringList{"HL7XML",
                           "  REF_I12",
                           "    PID",
                           "      PID.5 |  | Quellmann",
                           "      PID.8",
                           "        #text |  | F",
                           "        #comment |  | x",
                           "      PID.9"};
        QTest::newRow("standard encoding's nesting")
            << "<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><PID><PID.5><XPN.1><FN.1>Quellmann</FN.1>"
               "</XPN.1><XPN.2>Ilse</XPN.2></PID.5></PID></REF_I12>"
            << QStringList{"REF_I12",
                           "  @xmlns |  | urn:hl7-org:v2xml",
                           "  PID",
                           "    PID.5",
                           "      XPN.1",
                           "        FN.1 |  | Quellmann",
                           "      XPN.2 |  | Ilse"};
        // Attributes come first, in the order written, namespace declarations
        // included; an element with a lone text and attributes keeps both.
        QTest::newRow("attributes")
            << "<HL7XML xmlns=\"urn:hl7-org:v2xml\" xmlns:x=\"urn:x\" version=\"2\">"
               "<REF_I12 x:id=\"a &amp; b\"><!--c--><MSH><MSH.1 x:n=\"1\">|</MSH.1></MSH>"
               "</REF_I12></HL7XML>"
            << QStringList{"HL7XML",
                           "  @xmlns |  | urn:hl7-org:v2xml",
                           "  @xmlns:x |  | urn:x",
                           "  @version |  | 2",
                           "  REF_I12",
                           "    @x:id |  | a & b",
                           "    #comment |  | c",
                           "    MSH",
                           "      MSH.1 |  | |",
                           "        @x:n |  | 1"};
        QTest::newRow("prefixed names as written")
            << "<h:HL7XML xmlns:h=\"urn:x\"><h:REF_I12/></h:HL7XML>"
            << QStringList{"h:HL7XML", "  @xmlns:h |  | urn:x", "  h:REF_I12"};
    }

    void rows() {
        QFETCH(QString, xml);
        QFETCH(QStringList, rows);
        Loaded loaded(xml.toStdString());
        QAbstractItemModelTester tester(&loaded.model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(Dump(loaded.model), rows);
    }

    void noDocument() {
        TMessageModel model;
        QVERIFY(!model.HasDocument());
        QCOMPARE(model.rowCount(), 0);
        TXMLDocument doc;
        model.SetDocument(&doc.ChildNodes(), nullptr);
        QVERIFY(!model.HasDocument());
        QCOMPARE(model.rowCount(), 0);
    }

    // The document stays readable while shown, also after the window's
    // document component has been replaced or has failed to load.
    void keepsItsDocument() {
        TXMLDocument doc;
        doc.LoadFromXML("<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH></REF_I12></HL7XML>");
        TMessageModel model;
        model.SetDocument(&doc.ChildNodes(), doc.ChildNodes().Get(0));
        QVERIFY_THROWS_EXCEPTION(std::exception, doc.LoadFromXML("<broken"));
        QCOMPARE(Dump(model), (QStringList{"HL7XML", "  REF_I12", "    MSH", "      MSH.1 |  | |"}));
    }

    // Rows come a batch at a time; a path fetches what it needs.
    void batches() {
        std::string xml = "<HL7XML><REF_I12>";
        const int n = TMessageModel::kBatch * 2 + 500;
        for (int i = 0; i < n; ++i)
            xml += "<OBX><OBX.5>" + std::to_string(i) + "</OBX.5></OBX>";
        xml += "</REF_I12></HL7XML>";
        Loaded loaded(xml);
        TMessageModel& model = loaded.model;
        const QModelIndex message = model.index(0, 0, model.index(0, 0));
        QCOMPARE(model.rowCount(message), TMessageModel::kBatch);
        QVERIFY(model.canFetchMore(message));
        model.fetchMore(message);
        QCOMPARE(model.rowCount(message), TMessageModel::kBatch * 2);

        const IXMLNode& last = loaded.doc.ChildNodes().Item(0).ChildNodes().Item(0).ChildNodes().Item(n - 1).ChildNodes().Item(0);
        const std::vector<int> path = model.PathOf(&last);
        QCOMPARE(path, (std::vector<int>{0, 0, n - 1, 0}));
        const QModelIndex found = model.IndexForPath(path);
        QVERIFY(found.isValid());
        QCOMPARE(model.rowCount(message), n);
        QCOMPARE(found.siblingAtColumn(TMessageModel::ValueColumn).data().toString(),
                 QString::number(n - 1));
        QCOMPARE(model.parent(found).row(), n - 1);
        QVERIFY(!model.canFetchMore(message));
    }

    void pathOfNodes() {
        Loaded loaded("<!--x--><HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH>"
                      "<PID><PID.5>a<x/></PID.5></PID></REF_I12></HL7XML>");
        const IXMLNodeList& top = loaded.doc.ChildNodes();
        const IXMLNode& pid5 = top.Item(1).ChildNodes().Item(0).ChildNodes().Item(1).ChildNodes().Item(0);
        QCOMPARE(loaded.model.PathOf(&pid5), (std::vector<int>{1, 0, 1, 0}));
        QCOMPARE(loaded.model.PathOf(&pid5.ChildNodes().Item(1)), (std::vector<int>{1, 0, 1, 0, 1}));
        // The lone text of a field is its row's value, not a row.
        const IXMLNode& msh1 = top.Item(1).ChildNodes().Item(0).ChildNodes().Item(0).ChildNodes().Item(0);
        QVERIFY(loaded.model.PathOf(&msh1.ChildNodes().Item(0)).empty());
        TXMLDocument other;
        other.LoadFromXML("<HL7XML/>");
        QVERIFY(loaded.model.PathOf(&other.ChildNodes().Item(0)).empty());
    }

    // Attribute rows come before the node rows they share a parent with.
    void pathPastAttributes() {
        Loaded loaded("<HL7XML a=\"1\" b=\"2\"><!--x--><REF_I12 c=\"3\"><MSH/></REF_I12></HL7XML>");
        const IXMLNode& root = loaded.doc.ChildNodes().Item(0);
        const IXMLNode& msh = root.ChildNodes().Item(1).ChildNodes().Item(0);
        const std::vector<int> path = loaded.model.PathOf(&msh);
        QCOMPARE(path, (std::vector<int>{0, 3, 1}));
        const QModelIndex index = loaded.model.IndexForPath(path);
        QCOMPARE(index.data().toString(), QStringLiteral("MSH"));
        QCOMPARE(loaded.model.parent(index).data().toString(), QStringLiteral("REF_I12"));
        QCOMPARE(loaded.model.parent(index).row(), 3);
    }

    // A walk error's element is marked: selected rows are told apart from the
    // rest by colour, icon and description.
    void markedRow() {
        Loaded loaded("<HL7XML><REF_I12><PID><PID.5><x/></PID.5></PID></REF_I12></HL7XML>");
        TMessageModel& model = loaded.model;
        const IXMLNode& pid5 = loaded.doc.ChildNodes().Item(0).ChildNodes().Item(0).ChildNodes().Item(0).ChildNodes().Item(0);
        const QModelIndex index = model.IndexForPath(model.PathOf(&pid5));
        QVERIFY(index.isValid());
        QVERIFY(index.data(Qt::AccessibleDescriptionRole).toString().isEmpty());
        model.SetMarked({TMessageRow::Kind::Node, &pid5, 0});
        QCOMPARE(index.data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("The walk stopped at this element"));
        QVERIFY(index.data(Qt::BackgroundRole).isValid());
        QVERIFY(!index.data(Qt::DecorationRole).isNull());
        QVERIFY(!model.index(0, 0).data(Qt::BackgroundRole).isValid());
    }

    // A long value is cut in its row and whole in copy and to screen readers;
    // the tooltip shows it within the cell tooltip's bounds, as plain text.
    void longValue() {
        std::string letters;
        for (int i = 0; i < 5000; ++i)
            letters += char('a' + i % 26);
        const std::string value = "<b>&amp;\n" + letters;
        Loaded loaded("<HL7XML><REF_I12><OBX><OBX.5>&lt;b&gt;&amp;amp;\n" + letters +
                      "</OBX.5></OBX></REF_I12></HL7XML>");
        TMessageModel& model = loaded.model;
        const QModelIndex obx5 =
            model.index(0, TMessageModel::ValueColumn,
                        model.index(0, 0, model.index(0, 0, model.index(0, 0))));
        const QString shown = obx5.data().toString();
        QCOMPARE(shown.size(), TMessageModel::kShownChars + 1);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QCOMPARE(obx5.data(TMessageModel::RawValueRole).toString(), QString::fromStdString(value));
        QCOMPARE(obx5.data(Qt::AccessibleTextRole).toString(), QString::fromStdString(value));
        const QString tip = obx5.data(Qt::ToolTipRole).toString();
        QVERIFY(tip.contains(QStringLiteral("&lt;b&gt;&amp;amp;")));
        QVERIFY(tip.contains(QStringLiteral("characters shown; Ctrl+C copies the whole value")));
    }

    // Line breaks in a row's text become spaces; characters are never split.
    void rowTextIsOneLine() {
        Loaded loaded("<HL7XML><REF_I12><OBX><OBX.5>eins\tzwei&#10;drei &#xE4;</OBX.5></OBX>"
                      "</REF_I12></HL7XML>");
        const QModelIndex obx5 =
            loaded.model.index(0, TMessageModel::ValueColumn,
                               loaded.model.index(0, 0, loaded.model.index(0, 0, loaded.model.index(0, 0))));
        QCOMPARE(obx5.data().toString(), QString::fromUtf8("eins zwei drei \xC3\xA4"));
        QCOMPARE(obx5.data(TMessageModel::RawValueRole).toString(),
                 QString::fromUtf8("eins\tzwei\ndrei \xC3\xA4"));
    }
};

QTEST_MAIN(MessageModelTest)
#include "message_model_test.moc"
