// SPDX-License-Identifier: Apache-2.0
// The Referral window driven as a user drives it: Ctrl+R on the main window,
// the letter of each load, values as text, copying, Ctrl+E's PDF, the close
// with the main window; and what the grid's message cell says about what it
// cannot show.
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <string>

#include "shell/Client_unit.h"
#include "shell/letter_pages.h"
#include "shell/referral_window.h"
#include "tests/shell/form_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/window_support.h"

namespace {

// A referral with what the grid has no place for: RF1, two PRD, a second
// AL1, a DG1; a value that looks like markup; an attachment.
const char kReferral[] =
    "<?xml version=\"1.0\"?><HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
    "<MSH.7>20261221093015</MSH.7><MSH.9>REF^I12</MSH.9><MSH.10>RFC-0042</MSH.10>"
    "<MSH.12>2.5</MSH.12></MSH><PID><PID.5>Quellmann^Ilse^Marta</PID.5><PID.7>19710308</PID.7>"
    "<PID.8>F</PID.8></PID><AL1><AL1.3>PCN^Penicillin</AL1.3><AL1.4>SV</AL1.4></AL1>"
    "<OBX><OBX.3>^Remark</OBX.3><OBX.5>&lt;b&gt;x&lt;/b&gt;</OBX.5></OBX>"
    "<RF1><RF1.2>S</RF1.2><RF1.6>REF-7781</RF1.6></RF1><PRD><PRD.1>RP</PRD.1>"
    "<PRD.2>Hartwig^Lena</PRD.2></PRD><PRD><PRD.1>RT</PRD.1></PRD>"
    "<AL1><AL1.3>ASA^Aspirin</AL1.3><AL1.4>SV</AL1.4></AL1><DG1><DG1.3>I20.9</DG1.3></DG1>"
    "<OBX><OBX.2>ED</OBX.2><OBX.3>^Letter</OBX.3><OBX.5>^AP^PDF^Base64^JVBERi0xLjQK</OBX.5>"
    "</OBX></REF_I12></HL7XML>";

const char kOther[] =
    "<HL7XML><REF_I12><MSH><MSH.10>B-1</MSH.10></MSH><PID><PID.5>Brandauer^Tobias</PID.5>"
    "</PID></REF_I12></HL7XML>";

TReferralWindow* OpenWith(TForm1& form) {
    QTest::keyClick(&form, Qt::Key_R, Qt::ControlModifier);
    auto* link = form.findChild<TReferralLink*>();
    return link ? link->Window() : nullptr;
}

void Load(TForm1& form, const std::string& xml, const QString& source) {
    try {
        form.ShowLine(xml, source);
    } catch (const std::exception&) {
    }
}

QString Description(TStringGrid* grid, int col, int row) {
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    QAccessibleInterface* cell = table->tableInterface()->cellAt(row, col);
    return cell ? cell->text(QAccessible::Description) : QString();
}

// Answers the next file dialog with `path` (empty: cancels), and records the
// name it suggested.
class SaveAnswer : public QObject {
public:
    explicit SaveAnswer(QString path) : path_(std::move(path)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || answered_)
                return;
            answered_ = true;
            suggested = dialog->selectedFiles().value(0);
            title = dialog->windowTitle();
            QTimer::singleShot(0, dialog, [this, dialog] {
                if (path_.isEmpty()) {
                    dialog->reject();
                    return;
                }
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path_);
                static_cast<QDialog*>(dialog)->accept();
            });
        });
        timer_.start(10);
    }
    QString suggested, title;

private:
    QString path_;
    QTimer timer_;
    bool answered_ = false;
};

// Takes the URLs the window hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};

} // namespace

class ReferralWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init() { ResetHistory(); }

    void opensFollowsAndCloses() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QPointer<TReferralWindow> window = OpenWith(*form);
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(!window->isModal());
        QCOMPARE(window->windowTitle(), QStringLiteral("Referral"));
        QVERIFY(window->Placeholder()->isVisible());
        QCOMPARE(window->Placeholder()->text(),
                 QStringLiteral("No referral has been received yet."));

        Load(*form, kReferral, QStringLiteral("referral.xml"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Referral - referral.xml"));
        QVERIFY(window->Text()->isVisible());
        const QString text = window->Text()->toPlainText();
        for (const char* expected :
             {"Ilse Marta Quellmann, born 1971-03-08 - Referral REF-7781", "Priority", "STAT",
              "Referring Provider", "Lena Hartwig", "Allergies", "Penicillin", "Aspirin",
              "Diagnoses", "I20.9", "Letter"})
            QVERIFY2(text.contains(QString::fromUtf8(expected)), expected);
        // The allergies come before the diagnoses and observations.
        QVERIFY(text.indexOf(QStringLiteral("Allergies")) <
                text.indexOf(QStringLiteral("Diagnoses")));
        // The letter wraps at the window's width: nothing to scroll sideways.
        for (int width : {720, 481, 602, 999}) {
            window->resize(width, 640);
            QTRY_COMPARE(window->Text()->horizontalScrollBar()->maximum(), 0);
        }
        QCOMPARE(window->AttachmentList()->count(), 1);
        QCOMPARE(window->AttachmentList()->itemText(0),
                 QStringLiteral("Letter (AP/PDF (PDF document), 9 bytes)"));

        // The next load replaces the letter; a second Ctrl+R raises the same window.
        Load(*form, kOther, QStringLiteral("other.xml"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Referral - other.xml"));
        QVERIFY(window->Text()->toPlainText().contains(QStringLiteral("Tobias Brandauer")));
        QVERIFY(!window->Text()->toPlainText().contains(QStringLiteral("Quellmann")));
        QVERIFY(!window->AttachmentList()->isVisible());
        QCOMPARE(OpenWith(*form), window.data());

        form->close();
        QVERIFY(!window || !window->isVisible());
    }

    // A value that looks like markup shows its characters.
    void valuesAreText() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Load(*form, kReferral, QStringLiteral("referral.xml"));
        TReferralWindow* window = OpenWith(*form);
        QVERIFY(window);
        QVERIFY(window->Text()->toPlainText().contains(QStringLiteral("<b>x</b>")));
        QVERIFY(window->Text()->toHtml().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
    }

    // Selectable and copyable with the keyboard; screen readers get the text.
    void selectCopyAndRead() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Load(*form, kReferral, QStringLiteral("referral.xml"));
        TReferralWindow* window = OpenWith(*form);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTextEdit* text = window->Text();
        text->setFocus();
        QApplication::clipboard()->clear();
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(QApplication::clipboard()->text().contains(QStringLiteral("Ilse Marta Quellmann")));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(text);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Referral letter"));
        QVERIFY(a->textInterface());
        QVERIFY(a->textInterface()
                    ->text(0, a->textInterface()->characterCount())
                    .contains(QStringLiteral("Penicillin")));
    }

    void savesPdf() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Load(*form, kReferral, QStringLiteral("referral.xml"));
        TReferralWindow* window = OpenWith(*form);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("letter.pdf"));
        SaveAnswer answer(path);
        QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);
        QCOMPARE(answer.title, QStringLiteral("Save Referral as PDF"));
        QCOMPARE(QFileInfo(answer.suggested).fileName(), QStringLiteral("RFC-0042_referral.pdf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pdf = file.readAll();
        QVERIFY(pdf.startsWith("%PDF-"));
        QVERIFY(pdf.trimmed().endsWith("%%EOF"));
        // Nothing else in the folder: saved whole, in place.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("letter.pdf")});
    }

    void nothingToSaveOrPrint() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TReferralWindow* window = OpenWith(*form);
        QVERIFY(QTest::qWaitForWindowActive(window));
        for (Qt::Key key : {Qt::Key_E, Qt::Key_P}) {
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window));
            BoxWatcher boxes;
            QTest::keyClick(window, key, Qt::ControlModifier);
            QTRY_COMPARE(boxes.seen().size(), std::size_t(1));
            QCOMPARE(boxes.seen()[0].text,
                     std::string("There is no received referral to save or print."));
        }
    }

    // The message cell and the segment rows say what the grid has no place for.
    void theGridSaysWhatItCannotShow() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Load(*form, kReferral, QStringLiteral("referral.xml"));
        TStringGrid* grid = form->StringGrid1;
        const QString line = QStringLiteral(
            "Not in the grid: AL1 (2nd: Aspirin, Severe), RF1, 2 PRD, DG1, OBX (2nd); Ctrl+R "
            "shows the whole referral");
        QVERIFY2(grid->ToolTipText(0, 0).contains(line), qPrintable(grid->ToolTipText(0, 0)));
        QVERIFY(Description(grid, 0, 0).contains(line));
        // The AL1 row, every cell of it.
        for (int col : {0, 1, 2}) {
            QVERIFY2(grid->ToolTipText(col, 3).contains(
                         QStringLiteral("1 more AL1 is not in the grid: Aspirin, Severe")),
                     qPrintable(grid->ToolTipText(col, 3)));
        }
        QVERIFY(!grid->ToolTipText(0, 2).contains(QStringLiteral("not in the grid")));

        // The standard encoding: nothing in the grid, and the cell says why.
        Load(*form,
             "<REF_I12 xmlns=\"urn:hl7-org:v2xml\"><MSH><MSH.1>|</MSH.1></MSH><PID><PID.5>"
             "<XPN.1><FN.1>Quellmann</FN.1></XPN.1></PID.5></PID></REF_I12>",
             QStringLiteral("v2.xml"));
        QCOMPARE(grid->Cell(0, 0), std::string());
        QVERIFY2(
            grid->ToolTipText(0, 0).contains(QStringLiteral("The grid reads only the HL7XML form")),
            qPrintable(grid->ToolTipText(0, 0)));
        QVERIFY(Description(grid, 0, 0).contains(QStringLiteral("Ctrl+R")));
        TReferralWindow* window = OpenWith(*form);
        QVERIFY(window->Text()->toPlainText().contains(QStringLiteral("Quellmann")));
    }

    // Open writes the decoded attachment to a new private file in the runtime
    // folder and hands that to the desktop; Save writes it where the user says.
    void attachmentsOpenedAndSaved() {
        QTemporaryDir runtime;
        QVERIFY(QFile::setPermissions(runtime.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Load(*form, kReferral, QStringLiteral("referral.xml"));
        TReferralWindow* window = OpenWith(*form);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QPushButton* open =
            window->findChild<QPushButton*>(QStringLiteral("ReferralOpenAttachment"));
        QVERIFY(open && open->isEnabled());
        open->click();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.urls.size(), 1);
        const QString path = catcher.urls[0].toLocalFile();
        QVERIFY2(path.startsWith(runtime.path() + QStringLiteral("/referral-attachments/")),
                 qPrintable(path));
        QVERIFY(path.endsWith(QStringLiteral("Letter.pdf")));
        QCOMPARE(QFileInfo(path).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QFile opened(path);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(opened.readAll(), QByteArray("%PDF-1.4\n"));

        const QString saved = runtime.filePath(QStringLiteral("saved.pdf"));
        SaveAnswer answer(saved);
        window->findChild<QPushButton*>(QStringLiteral("ReferralSaveAttachment"))->click();
        QCOMPARE(QFileInfo(answer.suggested).fileName(), QStringLiteral("Letter.pdf"));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("%PDF-1.4\n"));
    }

    // A broken attachment is listed as broken and cannot be opened or saved.
    void brokenAttachmentsStayShut() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Load(*form,
             "<HL7XML><REF_I12><MSH><MSH.10>1</MSH.10></MSH><OBX><OBX.2>ED</OBX.2>"
             "<OBX.3>^Scan</OBX.3><OBX.5>^IM^JPEG^Base64^/9j/4A*</OBX.5></OBX></REF_I12></HL7XML>",
             QStringLiteral("broken.xml"));
        TReferralWindow* window = OpenWith(*form);
        QCOMPARE(window->AttachmentList()->itemText(0), QStringLiteral("Scan (broken)"));
        QVERIFY(window->Text()->toPlainText().contains(
            QStringLiteral("Broken: its Base64 holds a character that is not Base64")));
        QVERIFY(!window->findChild<QPushButton*>(QStringLiteral("ReferralOpenAttachment"))
                     ->isEnabled());
        QVERIFY(!window->findChild<QPushButton*>(QStringLiteral("ReferralSaveAttachment"))
                     ->isEnabled());
    }

    // The letter follows the document its one source gives: a view that shows
    // the document otherwise (the patient hidden) feeds it its own reading.
    void followsTheShownReading() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Load(*form, kReferral, QStringLiteral("referral.xml"));
        TReferralWindow* window = OpenWith(*form);
        TXMLDocument other;
        other.LoadFromXML(kOther);
        TReferralReading reading;
        reading.SetDocument(other);
        auto* link = form->findChild<TReferralLink*>();
        link->SetShownReading([&reading] { return &reading; });
        QVERIFY(window->Text()->toPlainText().contains(QStringLiteral("Tobias Brandauer")));
        QCOMPARE(LetterPdfFileName(window->Letters()), QStringLiteral("B-1_referral.pdf"));
        link->SetShownReading([] { return nullptr; });
        QVERIFY(window->Placeholder()->isVisible());
    }

    // The letter's pages through a printer, as Ctrl+P paints them once the
    // print dialog is accepted: the same pages as the PDF.
    void printsThroughAPrinter() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("printed.pdf"));
        QPdfWriter writer(path);
        TReferralLetter letter;
        letter.patientName = "Ilse Marta Quellmann";
        letter.referralId = "R-1";
        TLetterSection section{"Notes", false, {}};
        for (int i = 0; i < 300; ++i) {
            TLetterBlock b;
            b.kind = TLetterBlock::Kind::Paragraph;
            b.text = "Note " + std::to_string(i);
            section.blocks.push_back(b);
        }
        letter.sections.push_back(section);
        const int pages = PaintLetterPages(writer, {letter});
        QVERIFY2(pages > 1, qPrintable(QString::number(pages)));
    }

    // A section of many rows goes into the window's text, which has its
    // layout from the start, as one edit: laid out again after every cell, the
    // 500 observation rows of a 64 MiB line held the window for minutes.
    void manyRowsFilledAsOneEdit() {
        TReferralLetter letter;
        TLetterSection section{"Observations", false, {}};
        TLetterBlock table;
        table.kind = TLetterBlock::Kind::Table;
        table.header = {"Observation", "Value", "Flag"};
        for (int i = 0; i < 500; ++i)
            table.cells.push_back({"Heart rate", std::to_string(i) + " per minute", "High"});
        section.blocks.push_back(table);
        letter.sections.push_back(section);
        TReferralWindow window;
        window.resize(720, 640);
        window.show();
        QTextDocument* document = window.Text()->document();
        int changes = 0;
        connect(document, &QTextDocument::contentsChange, this, [&changes] { ++changes; });
        window.ShowLetters({letter}, QStringLiteral("many.xml"), true);
        // A few (the clearing, the font, the letter), not one for each of the 1,503 cells.
        QVERIFY2(changes < 10, qPrintable(QString::number(changes)));
        QVERIFY(window.Text()->toPlainText().contains(QStringLiteral("499 per minute")));
    }
};

REFERRAL_QTEST_MAIN(ReferralWindowTest)
#include "referral_window_test.moc"
