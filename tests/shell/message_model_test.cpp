// SPDX-License-Identifier: Apache-2.0
// The Message window's model against small documents: which rows it has, in
// which order, with which node, HL7 name and value; rows handed out in batches;
// the path to a node; long values.
#include <QAbstractItemModelTester>
#include <QTest>
#include <functional>
#include <string>

#include "display/hl7_cell_text.h"
#include "display/hl7_field_parts.h"
#include "display/referral_reading.h"
#include "link/xml_document.h"
#include "shell/message_model.h"

namespace {

// The tree as the model hands it out, one row a line: indentation, then
// node | HL7 name | value. Fetches every batch.
void DumpInto(TMessageModel& model, const QModelIndex& parent, int depth, QStringList& lines) {
    // rowCount counts only the rows fetched so far, so every batch is drained before the loop
    // below; otherwise a parent with more rows than one batch would be dumped only in part.
    while (model.canFetchMore(parent))
        model.fetchMore(parent);
    for (int r = 0; r < model.rowCount(parent); ++r) {
        // Children hang on the index in the node column, so this index is the one handed on as the
        // parent in the recursion and compared with what model.parent returns.
        const QModelIndex node = model.index(r, TMessageModel::NodeColumn, parent);
        const QString hl7 = model.index(r, TMessageModel::Hl7NameColumn, parent).data().toString();
        const QString value = model.index(r, TMessageModel::ValueColumn, parent).data().toString();
        // Two spaces per level: a segment at depth 2 starts after four, as in "    MSH | Message
        // Header | ".
        QString line = QString(depth * 2, u' ') + node.data().toString();
        // A row with neither name nor value is its node text alone, as "&e;". If either is there,
        // both separators are written, so a comment gives "#comment |  | c" with an empty middle.
        if (!hl7.isEmpty() || !value.isEmpty())
            line += QStringLiteral(" | ") + hl7 + QStringLiteral(" | ") + value;
        lines << line;
        // A failed QCOMPARE returns from this call only. The levels above go on, so the list comes
        // back shorter, but the test already counts as failed. For top rows the parent is the
        // invalid index, which is also what the dump starts with.
        QCOMPARE(model.parent(node), parent);
        // Asked before the children are fetched: a node may still have a row count of 0 while
        // canFetchMore is true, and hasChildren has to say yes in that case too, or a view would
        // offer no way to open it.
        QCOMPARE(model.hasChildren(node), model.rowCount(node) > 0 || model.canFetchMore(node));
        DumpInto(model, node, depth + 1, lines);
    }
}

// The default index is the invisible root, so the dump starts with the document's top-level nodes,
// among them a doctype or comments before the root element.
QStringList Dump(TMessageModel& model) {
    QStringList lines;
    DumpInto(model, {}, 0, lines);
    return lines;
}

// The model holds on to the reading by pointer. Members are destroyed in reverse order, so the
// model goes before the reading and the reading before the document. Tests take nodes from doc and
// ask the model for their paths, which works only while the reading shows those same nodes.
struct Loaded {
    TXMLDocument doc;
    TReferralReading reading;
    TMessageModel model;
    // The order matters: the document must be loaded before the reading takes it, and the reading
    // filled before the model shows it. Malformed XML makes the load throw, which ends the test
    // that builds this.
    explicit Loaded(const std::string& xml) {
        doc.LoadFromXML(xml);
        reading.SetDocument(doc);
        model.SetDocument(&reading);
    }
};

} // namespace

// Qt Test runs each private slot as a test, apart from those ending in _data, which fill the table
// for the slot of the same name. Each test builds its own documents and models, so none needs
// another to have run.
class MessageModelTest : public QObject {
    Q_OBJECT
private slots:
    // Each entry pairs a document with the exact lines Dump gives for it, so a change in row
    // order, indentation or separators shows up here as well as a change in names.
    void rows_data() {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("rows");
        // The XML declaration gives no row, while the doctype, comment and processing instruction
        // before the root each give one. The entity reference stays a row of its own instead of
        // being replaced by its text.
        QTest::newRow("every node kind")
            << "<?xml version=\"1.0\"?><!DOCTYPE HL7XML [<!ENTITY e \"x\">]><!--before-->"
               "<?note look here?><HL7XML><REF_I12>text<![CDATA[<b>raw</b>]]><!--c-->&e;"
               "<?pi data?><MSH><MSH.1>|</MSH.1></MSH></REF_I12></HL7XML>"
            << QStringList{"!DOCTYPE HL7XML",
                           "#comment |  | before",
                           "?note |  | look here",
                           "HL7XML",
                           "  REF_I12 | Patient referral | ",
                           "    #text |  | text",
                           "    #cdata-section |  | <b>raw</b>",
                           "    #comment |  | c",
                           "    &e;",
                           "    ?pi |  | data",
                           "    MSH | Message Header | ",
                           "      MSH.1 | Field Separator | | field separator"};
        // An element with a lone text shows it as its value; with more than a
        // text, each child is a row of its own.
        QTest::newRow("text alone and mixed")
            << "<HL7XML><REF_I12><PID><PID.5>Quellmann</PID.5><PID.8>F<!--x--></PID.8>"
               "<PID.9/></PID></REF_I12></HL7XML>"
            << QStringList{"HL7XML",
                           "  REF_I12 | Patient referral | ",
                           "    PID | Patient Identification | ",
                           "      PID.5 | Patient Name | Quellmann",
                           "      PID.8 | Administrative Sex | ",
                           "        #text |  | F",
                           "        #comment |  | x",
                           "      PID.9 | Patient Alias | "};
        // Here the message is the root element, with no HL7XML around it. XPN.1 holds an element,
        // so its own value is empty and the text shows one level down, at FN.1; XPN.2 holds only
        // text and shows it itself.
        QTest::newRow("standard encoding's nesting")
            << "<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><PID><PID.5><XPN.1><FN.1>Quellmann</FN.1>"
               "</XPN.1><XPN.2>Ilse</XPN.2></PID.5></PID></REF_I12>"
            << QStringList{
                   "REF_I12 | Patient referral | ",     "  @xmlns |  | urn:hl7-org:v2xml",
                   "  PID | Patient Identification | ", "    PID.5 | Patient Name | ",
                   "      XPN.1 | Family Name | ",      "        FN.1 | Surname | Quellmann",
                   "      XPN.2 | Given Name | Ilse"};
        // Names in the message's own version (2.3.1 names these two otherwise
        // than 2.5), at every depth.
        QTest::newRow("the message's version")
            << "<REF_I12><MSH><MSH.12>2.3.1</MSH.12></MSH><PID><PID.5><XPN.1><FN.1>Q</FN.1>"
               "</XPN.1></PID.5></PID></REF_I12>"
            << QStringList{
                   "REF_I12 | Patient referral | ",   "  MSH | Message header segment | ",
                   "    MSH.12 | Version ID | 2.3.1", "  PID | Patient identification segment | ",
                   "    PID.5 | Patient Name | ",     "      XPN.1 | Family+last Name | ",
                   "        FN.1 | Family Name | Q"};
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
                           "  REF_I12 | Patient referral | ",
                           "    @x:id |  | a & b",
                           "    #comment |  | c",
                           "    MSH | Message Header | ",
                           "      MSH.1 | Field Separator | | field separator",
                           "        @x:n |  | 1"};
        // Groups of the standard encoding are named from their message
        // structure; OBX-5's parts are named by the type OBX-2 gives.
        QTest::newRow("groups and a typed observation")
            << "<REF_I12 "
               "xmlns=\"urn:hl7-org:v2xml\"><REF_I12.PROVIDER_CONTACT><PRD><PRD.1>RP</PRD.1>"
               "</PRD></REF_I12.PROVIDER_CONTACT><OBX><OBX.2>CE</OBX.2><OBX.5>PCN^Penicillin</"
               "OBX.5>"
               "</OBX></REF_I12>"
            << QStringList{"REF_I12 | Patient referral | ",
                           "  @xmlns |  | urn:hl7-org:v2xml",
                           "  REF_I12.PROVIDER_CONTACT | Provider contact | ",
                           "    PRD | Provider Data | ",
                           "      PRD.1 | Provider Role | RP = Referring Provider",
                           "  OBX | Observation/Result | ",
                           "    OBX.2 | Value Type | CE",
                           "    OBX.5 | Observation Value | PCN^Penicillin",
                           "      CE.1 | Identifier | PCN",
                           "      CE.2 | Text | Penicillin"};
        // A field's text with components has them as rows, named by its data
        // type and decoded: escapes, dates, table meanings; repetitions and
        // subcomponents one level down each; a single value with its meaning;
        // MSH-1 and MSH-2 say which delimiter each character is.
        QTest::newRow("components of a field's text")
            << "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
               "<MSH.7>20261221093015</MSH.7><MSH.12>2.5</MSH.12></MSH><PID>"
               "<PID.5>Quellmann^Ilse\\T\\Marta</PID.5><PID.3>NV-1^^^NORTHVALE^MR~X-2</PID.3>"
               "<PID.11>Main St&amp;12^^Town</PID.11><PID.8>F</PID.8></PID>"
               "<AL1><AL1.3>PCN^Penicillin</AL1.3></AL1></REF_I12></HL7XML>"
            << QStringList{"HL7XML",
                           "  REF_I12 | Patient referral | ",
                           "    MSH | Message Header | ",
                           "      MSH.1 | Field Separator | | field separator",
                           "      MSH.2 | Encoding Characters | ^~\\&",
                           "        ^ |  | ^ component separator",
                           "        ~ |  | ~ repetition separator",
                           "        \\ |  | \\ escape character",
                           "        & |  | & subcomponent separator",
                           "      MSH.7 | Date/Time Of Message | 2026-12-21 09:30:15",
                           "      MSH.12 | Version ID | 2.5 = Release 2.5",
                           "    PID | Patient Identification | ",
                           "      PID.5 | Patient Name | Quellmann^Ilse\\T\\Marta",
                           "        XPN.1 | Family Name | Quellmann",
                           "        XPN.2 | Given Name | Ilse&Marta",
                           "      PID.3 | Patient Identifier List | NV-1^^^NORTHVALE^MR~X-2",
                           "        PID.3[1] | Repetition 1 | NV-1^^^NORTHVALE^MR",
                           "          CX.1 | ID Number | NV-1",
                           "          CX.4 | Assigning Authority | NORTHVALE",
                           "          CX.5 | Identifier Type Code | MR = Medical record number",
                           "        PID.3[2] | Repetition 2 | X-2",
                           "          CX.1 | ID Number | X-2",
                           "      PID.11 | Patient Address | Main St&12^^Town",
                           "        XAD.1 | Street Address | Main St&12",
                           "          SAD.1 | Street or Mailing Address | Main St",
                           "          SAD.2 | Street Name | 12",
                           "        XAD.3 | City | Town",
                           "      PID.8 | Administrative Sex | F = Female",
                           "    AL1 | Patient Allergy Information | ",
                           "      AL1.3 | Allergen Code/Mnemonic/Description | PCN^Penicillin",
                           "        CE.1 | Identifier | PCN",
                           "        CE.2 | Text | Penicillin"};
        // The node column keeps the prefix, but the HL7 name is found without it: h:REF_I12 is
        // still "Patient referral".
        QTest::newRow("prefixed names as written")
            << "<h:HL7XML xmlns:h=\"urn:x\"><h:REF_I12/></h:HL7XML>"
            << QStringList{"h:HL7XML", "  @xmlns:h |  | urn:x",
                           "  h:REF_I12 | Patient referral | "};
    }

    void rows() {
        QFETCH(QString, xml);
        QFETCH(QStringList, rows);
        Loaded loaded(xml.toStdString());
        // The tester checks the model's invariants at once and again on the signals it emits. It
        // has to exist before Dump, because the fetching there inserts rows while the tester
        // listens. In QtTest mode a broken invariant fails the test.
        QAbstractItemModelTester tester(&loaded.model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QStringList dumped = Dump(loaded.model);
        // QCOMPARE names only the first difference between two lists, so the whole dump is printed
        // first; noquote keeps its line breaks readable.
        if (dumped != rows)
            qWarning().noquote() << dumped.join(u'\n');
        QCOMPARE(dumped, rows);
    }

    // The parts say what the grid's tooltip says of the same field: its lines
    // after the first are the parts, each "name: value", a heading "name:" for
    // one with parts of its own, two spaces deeper per level.
    void partsAsTheTooltipDecodesThem_data() {
        // "msh" is markup put inside the MSH element as it stands, "field" is an element name such
        // as PID.5, and "value" is plain HL7 text that is escaped for XML later.
        QTest::addColumn<QString>("msh");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // The ampersand is written as an entity because this string goes into the document
        // unescaped; once parsed, MSH.2 reads ^~\&.
        const QString standard = QStringLiteral("<MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>");
        QTest::newRow("PID-5") << standard << "PID.5"
                               << "Quellmann^Ilse^Marta";
        QTest::newRow("PID-3") << standard << "PID.3"
                               << "NV-0048213^^^NORTHVALE^MR";
        QTest::newRow("AL1-3") << standard << "AL1.3"
                               << "PCN^Penicillin";
        QTest::newRow("MSH-9") << standard << "MSH.9"
                               << "REF^I12";
        // Splitting at ~ gives four repetitions, the third of them empty. Model and tooltip have
        // to treat the empty one alike.
        QTest::newRow("repetitions") << standard << "PID.3"
                                     << "A^^^X^MR~B^^^Y^PI~~C";
        QTest::newRow("subcomponents") << standard << "PID.11"
                                       << "Main St&12^^Town^^^US";
        QTest::newRow("escapes") << standard << "PID.5"
                                 << "A\\F\\B^\\S\\\\E\\^\\X41\\";
        QTest::newRow("a date in a component") << standard << "PID.7"
                                               << "20261221^x";
        // No standard segment is called ZZZ, so there is no data type to name the parts, yet the
        // text still divides into two repetitions, the first with components and subcomponents.
        QTest::newRow("an unknown field") << standard << "ZZZ.1"
                                          << "a^b&c~d";
        // Even a field of a primitive type has to give parts once its text holds a component
        // separator; an empty list fails the test below.
        QTest::newRow("a primitive field") << standard << "PID.19"
                                           << "123^45";
        QTest::newRow("custom delimiters")
            << QStringLiteral("<MSH.1>#</MSH.1><MSH.2>$*\\!</MSH.2>") << "PID.5"
            << "Q$I!J*K$M";
        QTest::newRow("version 2.3") << standard + QStringLiteral("<MSH.12>2.3</MSH.12>") << "PID.5"
                                     << "Q^I";
    }

    void partsAsTheTooltipDecodesThem() {
        QFETCH(QString, msh);
        QFETCH(QString, field);
        QFETCH(QString, value);
        // The segment is the first three characters, "PID" from "PID.5", so each field in the
        // table has to start with a three-character segment name.
        const QString segment = field.left(3);
        // The four values are filled in by one arg call, so a percent sign in one of them is not
        // taken for a placeholder. The value is escaped so that the parser gives it back
        // unchanged: "Main St&12" is written with an entity. For MSH.9 the document gets a second
        // MSH, which holds only that field, while the delimiters stand in the first.
        Loaded loaded(QStringLiteral("<HL7XML><REF_I12><MSH>%1</MSH><%2><%3>%4</%3></%2></REF_I12>"
                                     "</HL7XML>")
                          .arg(msh, segment, field, value.toHtmlEscaped())
                          .toStdString());
        TMessageModel& model = loaded.model;
        // Down from the document through HL7XML to REF_I12.
        const IXMLNode& message = loaded.doc.ChildNodes().Item(0).ChildNodes().Item(0);
        // Item(1) is the segment after the first MSH, and its only child is the field under test.
        const IXMLNode& element = message.ChildNodes().Item(1).ChildNodes().Item(0);
        // From the node to its row numbers and from these back to an index, so the test needs no
        // row numbers of its own.
        const QModelIndex index = model.IndexForPath(model.PathOf(&element));
        // An invalid index stands for the root, so without this check the walk below would collect
        // the document's top rows in place of the field's parts.
        QVERIFY(index.isValid());
        QStringList parts;
        // A std::function, as the lambda calls itself by name. It reads row counts without
        // fetching, so it relies on the parts being there as soon as their parent is.
        std::function<void(const QModelIndex&, int)> collect = [&](const QModelIndex& parent,
                                                                   int depth) {
            for (int r = 0; r < model.rowCount(parent); ++r) {
                const QModelIndex part = model.index(r, 0, parent);
                const QString name =
                    part.siblingAtColumn(TMessageModel::Hl7NameColumn).data().toString();
                const QString shown =
                    part.siblingAtColumn(TMessageModel::ValueColumn).data().toString();
                const QString indent(depth * 2, u' ');
                // A part with parts of its own becomes a heading and its own value is left out:
                // "Repetition 1:", then its components two spaces deeper.
                if (model.rowCount(part) > 0) {
                    parts << indent + name + u':';
                    collect(part, depth + 1);
                } else {
                    // A part without a name gives its value alone, with no leading colon.
                    parts << indent +
                                 (name.isEmpty() ? shown : name + QStringLiteral(": ") + shown);
                }
            }
        };
        collect(index, 0);
        // The tooltip gets the raw field text and the context read from the same message, so both
        // sides decode by the same MSH.
        const THl7CellText tooltip =
            Hl7CellText(field.toStdString(), value.toStdString(), ReadHl7MessageContext(message));
        QStringList lines;
        for (std::size_t i = 1; i < tooltip.lines.size(); ++i)
            lines << QString::fromStdString(tooltip.lines[i]);
        // Two empty lists would compare equal, so a field that lost its parts on both sides would
        // pass without this.
        QVERIFY(!parts.isEmpty());
        QCOMPARE(parts, lines);
    }

    // \X escapes name bytes of the document's own encoding.
    void partsInTheDocumentsEncoding() {
        // The text has two components: one escape with the single byte E9, and one with the two
        // bytes C3 A9. Which characters they make depends on the encoding declared in the first
        // line.
        TXMLDocument doc;
        doc.LoadFromXML("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><HL7XML><REF_I12><MSH>"
                        "<MSH.1>|</MSH.1></MSH><PID><PID.5>caf\\XE9\\^\\XC3A9\\</PID.5></PID>"
                        "</REF_I12></HL7XML>");
        // Each call builds its own reading and model, so nothing is carried over from one document
        // to the next; only the decoded strings leave the lambda.
        const auto shownParts = [&](const TXMLDocument& read) {
            TReferralReading reading;
            reading.SetDocument(read);
            TMessageModel model;
            model.SetDocument(&reading);
            const IXMLNode& message = read.ChildNodes().Item(0).ChildNodes().Item(0);
            const IXMLNode& element = message.ChildNodes().Item(1).ChildNodes().Item(0);
            const QModelIndex index = model.IndexForPath(model.PathOf(&element));
            QStringList shown;
            for (int r = 0; r < model.rowCount(index); ++r)
                shown << model.index(r, TMessageModel::ValueColumn, index).data().toString();
            return shown;
        };
        // In ISO-8859-1 each byte is one character, so E9 is é and C3 A9 are two characters. The
        // parentheses around the list keep the macro from taking its commas as further arguments.
        QCOMPARE(shownParts(doc),
                 (QStringList{QString::fromUtf8("caf\u00e9"), QString::fromUtf8("\u00c3\u00a9")}));
        // The same bytes in a UTF-8 document.
        TXMLDocument utf8;
        // With no encoding declared, XML is read as UTF-8.
        utf8.LoadFromXML(
            "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH><PID><PID.5>caf\\XE9\\^\\XC3A9\\"
            "</PID.5></PID></REF_I12></HL7XML>");
        // E9 alone is not a complete UTF-8 sequence, so that escape stays as written, while C3 A9
        // is the single character é.
        QCOMPARE(shownParts(utf8),
                 (QStringList{QStringLiteral("caf\\XE9\\"), QString::fromUtf8("\u00e9")}));
    }

    // There are two ways to have nothing to show: no reading set at all, and a reading whose
    // document was never loaded. Both must give no rows, not a lone empty one.
    void noDocument() {
        TMessageModel model;
        QVERIFY(!model.HasDocument());
        QCOMPARE(model.rowCount(), 0);
        TXMLDocument doc;
        TReferralReading reading;
        reading.SetDocument(doc);
        model.SetDocument(&reading);
        QVERIFY(!model.HasDocument());
        QCOMPARE(model.rowCount(), 0);
    }

    // The document stays readable while shown, also after the window's
    // document component has been replaced or has failed to load.
    void keepsItsDocument() {
        TXMLDocument doc;
        doc.LoadFromXML("<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH></REF_I12></HL7XML>");
        TReferralReading reading;
        reading.SetDocument(doc);
        TMessageModel model;
        model.SetDocument(&reading);
        // This load fails after the model has been set, and doc is the object the reading was
        // given. The dump that follows still walks every old node, so these must be kept alive by
        // more than doc's current content.
        QVERIFY_THROWS_EXCEPTION(std::exception, doc.LoadFromXML("<broken"));
        QCOMPARE(Dump(model), (QStringList{"HL7XML", "  REF_I12 | Patient referral | ",
                                           "    MSH | Message Header | ",
                                           "      MSH.1 | Field Separator | | field separator"}));
    }

    // Rows come a batch at a time; a path fetches what it needs.
    void batches() {
        std::string xml = "<HL7XML><REF_I12>";
        // More than two batches, so rows remain unfetched after the first two, and the last row
        // can be reached only by fetching further.
        const int n = TMessageModel::kBatch * 2 + 500;
        // Each observation holds its own number as its value, so a value tells which row was
        // found.
        for (int i = 0; i < n; ++i)
            xml += "<OBX><OBX.5>" + std::to_string(i) + "</OBX.5></OBX>";
        xml += "</REF_I12></HL7XML>";
        Loaded loaded(xml);
        TMessageModel& model = loaded.model;
        // The inner index is HL7XML, the outer one REF_I12, whose children are the n observations.
        const QModelIndex message = model.index(0, 0, model.index(0, 0));
        // The first batch is there without a call to fetchMore; each call then adds one more
        // batch.
        QCOMPARE(model.rowCount(message), TMessageModel::kBatch);
        QVERIFY(model.canFetchMore(message));
        model.fetchMore(message);
        QCOMPARE(model.rowCount(message), TMessageModel::kBatch * 2);

        // Taken from the document and not from the model, as its row has not been fetched at this
        // point.
        const IXMLNode& last = loaded.doc.ChildNodes()
                                   .Item(0)
                                   .ChildNodes()
                                   .Item(0)
                                   .ChildNodes()
                                   .Item(n - 1)
                                   .ChildNodes()
                                   .Item(0);
        const std::vector<int> path = model.PathOf(&last);
        // The path is right although row n - 1 is not in the model yet, so it has to be worked out
        // from the nodes, not from the rows fetched. The last 0 is OBX.5 within its OBX.
        QCOMPARE(path, (std::vector<int>{0, 0, n - 1, 0}));
        const QModelIndex found = model.IndexForPath(path);
        QVERIFY(found.isValid());
        // Finding the index fetched the remaining rows of this parent, so the count is now
        // complete.
        QCOMPARE(model.rowCount(message), n);
        QCOMPARE(found.siblingAtColumn(TMessageModel::ValueColumn).data().toString(),
                 QString::number(n - 1));
        QCOMPARE(model.parent(found).row(), n - 1);
        QVERIFY(!model.canFetchMore(message));
    }

    void pathOfNodes() {
        // The comment before the root takes row 0, which puts HL7XML at row 1. PID.5 holds a text
        // and an element, so both are rows.
        Loaded loaded("<!--x--><HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH>"
                      "<PID><PID.5>a<x/></PID.5></PID></REF_I12></HL7XML>");
        const IXMLNodeList& top = loaded.doc.ChildNodes();
        const IXMLNode& pid5 =
            top.Item(1).ChildNodes().Item(0).ChildNodes().Item(1).ChildNodes().Item(0);
        // Row by row: HL7XML at 1, REF_I12 at 0, PID at 1 after MSH, and PID.5 at 0. The element x
        // below it adds a 1, since the text "a" comes first.
        QCOMPARE(loaded.model.PathOf(&pid5), (std::vector<int>{1, 0, 1, 0}));
        QCOMPARE(loaded.model.PathOf(&pid5.ChildNodes().Item(1)),
                 (std::vector<int>{1, 0, 1, 0, 1}));
        // The lone text of a field is its row's value, not a row.
        const IXMLNode& msh1 =
            top.Item(1).ChildNodes().Item(0).ChildNodes().Item(0).ChildNodes().Item(0);
        // An empty path means that the node has no row. The same answer is wanted for a node of
        // another document, even one whose name and place would match.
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
        // Rows and child numbers differ here. Under HL7XML, a and b are rows 0 and 1 and the
        // comment is row 2, so REF_I12 is row 3 though it is child 1. Under REF_I12, c is row 0
        // and MSH row 1.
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
        const IXMLNode& pid5 = loaded.doc.ChildNodes()
                                   .Item(0)
                                   .ChildNodes()
                                   .Item(0)
                                   .ChildNodes()
                                   .Item(0)
                                   .ChildNodes()
                                   .Item(0);
        // This index is taken before the marking and read again after it, so it also shows that
        // marking leaves existing indexes usable.
        const QModelIndex index = model.IndexForPath(model.PathOf(&pid5));
        QVERIFY(index.isValid());
        QVERIFY(index.data(Qt::AccessibleDescriptionRole).toString().isEmpty());
        // The mark is set by the row's kind and node, not by an index, so the caller need not know
        // where the row stands.
        model.SetMarked({TMessageRow::Kind::Node, &pid5, 0});
        QCOMPARE(index.data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("The walk stopped at this element"));
        QVERIFY(index.data(Qt::BackgroundRole).isValid());
        QVERIFY(!index.data(Qt::DecorationRole).isNull());
        // The mark must stay on its own row: the root element above it gets no background.
        QVERIFY(!model.index(0, 0).data(Qt::BackgroundRole).isValid());
    }

    // A long value is cut in its row and whole in copy and to screen readers;
    // the tooltip shows it within the cell tooltip's bounds, as plain text.
    void longValue() {
        // 5000 characters with no space or line break, well past what a row shows.
        std::string letters;
        for (int i = 0; i < 5000; ++i)
            letters += char('a' + i % 26);
        // This is the value after parsing. The document below writes it with one more level of
        // escaping, so the text itself contains the five characters "&amp;", which must not be
        // decoded a second time.
        const std::string value = "<b>&amp;\n" + letters;
        Loaded loaded("<HL7XML><REF_I12><OBX><OBX.5>&lt;b&gt;&amp;amp;\n" + letters +
                      "</OBX.5></OBX></REF_I12></HL7XML>");
        TMessageModel& model = loaded.model;
        // From the inside out: HL7XML, REF_I12, OBX, then the value column of OBX.5.
        const QModelIndex obx5 = model.index(
            0, TMessageModel::ValueColumn, model.index(0, 0, model.index(0, 0, model.index(0, 0))));
        const QString shown = obx5.data().toString();
        // The extra character is the ellipsis checked on the next line.
        QCOMPARE(shown.size(), TMessageModel::kShownChars + 1);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QCOMPARE(obx5.data(TMessageModel::RawValueRole).toString(), QString::fromStdString(value));
        QCOMPARE(obx5.data(Qt::AccessibleTextRole).toString(), QString::fromStdString(value));
        const QString tip = obx5.data(Qt::ToolTipRole).toString();
        // Tooltips may be read as rich text, so the value's own markup has to be escaped: "<b>"
        // must show as typed and not turn the rest bold.
        QVERIFY(tip.contains(QStringLiteral("&lt;b&gt;&amp;amp;")));
        QVERIFY(tip.contains(QStringLiteral("characters shown; Ctrl+C copies the whole value")));
    }

    // A long field's parts are there when its row opens, as a short one's.
    void longFieldParts() {
        const std::string family(100000, 'Q'), plain(100000, 'x');
        Loaded loaded("<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2></MSH>"
                      "<PID><PID.5>" +
                      family + "^Ilse</PID.5><PID.19>" + plain +
                      "</PID.19><PID.6>^^</PID.6></PID></REF_I12></HL7XML>");
        TMessageModel& model = loaded.model;
        // Row 1, since MSH is row 0 of the message.
        const QModelIndex pid = model.index(1, 0, model.index(0, 0, model.index(0, 0)));
        QCOMPARE(pid.data().toString(), QStringLiteral("PID"));
        const QModelIndex pid5 = model.index(0, 0, pid), pid19 = model.index(1, 0, pid);
        QVERIFY(model.hasChildren(pid5));
        // Both components are there with no fetchMore before, however long the first one is.
        QCOMPARE(model.rowCount(pid5), 2);
        // Read through the raw role, because the text displayed for so long a part would be cut.
        QCOMPARE(model.index(0, TMessageModel::ValueColumn, pid5)
                     .data(TMessageModel::RawValueRole)
                     .toString(),
                 QString::fromStdString(family));
        QCOMPARE(model.index(1, TMessageModel::ValueColumn, pid5).data().toString(),
                 QStringLiteral("Ilse"));
        // As long as the name above, but without a delimiter it is a single value and must not
        // offer to open.
        QVERIFY(!model.hasChildren(pid19));
        QCOMPARE(model.rowCount(pid19), 0);
        // So many parts stop, and the last row says so.
        std::string many;
        // Five components more than the limit, plus an empty one after the last separator.
        for (std::size_t i = 0; i < kMaxFieldParts + 5; ++i)
            many += "a^";
        Loaded huge("<HL7XML><REF_I12><OBX><OBX.5>" + many + "</OBX.5></OBX></REF_I12></HL7XML>");
        const QModelIndex obx5 = huge.model.index(
            0, 0, huge.model.index(0, 0, huge.model.index(0, 0, huge.model.index(0, 0))));
        // The parts may come in batches as other rows do, so all are fetched before counting.
        while (huge.model.canFetchMore(obx5))
            huge.model.fetchMore(obx5);
        // The limit's worth of parts and one closing row for the notice, which therefore sits at
        // row kMaxFieldParts, counting from 0.
        QCOMPARE(huge.model.rowCount(obx5), int(kMaxFieldParts) + 1);
        const QModelIndex last = huge.model.index(int(kMaxFieldParts), 0, obx5);
        QCOMPARE(last.data().toString(), QStringLiteral("\u2026"));
        QVERIFY(last.siblingAtColumn(TMessageModel::ValueColumn)
                    .data()
                    .toString()
                    .startsWith(QStringLiteral("more parts")));
        // Delimiters and nothing between them: no parts.
        const QModelIndex pid6 = model.index(2, 0, pid);
        // The two answers have to agree: a row that offers to open must have something below it.
        QCOMPARE(model.hasChildren(pid6), model.rowCount(pid6) > 0);
    }

    // Line breaks in a row's text become spaces; characters are never split.
    void rowTextIsOneLine() {
        // The tab stands in the text itself and the line feed comes from a character reference.
        // Each becomes one space in the row, while the raw value keeps both, so copying gives back
        // the original text.
        Loaded loaded("<HL7XML><REF_I12><OBX><OBX.5>eins\tzwei&#10;drei &#xE4;</OBX.5></OBX>"
                      "</REF_I12></HL7XML>");
        const QModelIndex obx5 = loaded.model.index(
            0, TMessageModel::ValueColumn,
            loaded.model.index(0, 0, loaded.model.index(0, 0, loaded.model.index(0, 0))));
        QCOMPARE(obx5.data().toString(), QString::fromUtf8("eins zwei drei \xC3\xA4"));
        QCOMPARE(obx5.data(TMessageModel::RawValueRole).toString(),
                 QString::fromUtf8("eins\tzwei\ndrei \xC3\xA4"));
    }
};

// Makes the main function, which sets up the Qt application before the tests run. The include
// after it brings in the meta-object code, needed here because the Q_OBJECT class is declared in a
// source file and not in a header.
QTEST_MAIN(MessageModelTest)
#include "message_model_test.moc"
