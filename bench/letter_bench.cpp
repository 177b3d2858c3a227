// SPDX-License-Identifier: Apache-2.0
// The referral letter: its content from the reading, the Referral window's
// text laid out, and the PDF, for the sample and for 64 MiB lines of three
// shapes, each beside its budget. The document's load is the main window's and
// is not counted. Prints figures; asserts nothing.
//   letter_bench SAMPLE.xml
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QTextDocument>
#include <cstdio>
#include <string>

#include "bench/median.h"
#include "display/referral_letter.h"
#include "display/referral_reading.h"
#include "link/xml_document.h"
#include "shell/letter_pages.h"

namespace {

std::string Repeated(std::string_view unit, std::size_t size) {
    std::string s;
    s.reserve(size + unit.size());
    while (s.size() < size)
        s += unit;
    return s;
}

const char kHead[] = "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
                     "<MSH.7>20261221093015</MSH.7><MSH.10>RFC-1</MSH.10></MSH>"
                     "<PID><PID.5>Quellmann^Ilse^Marta</PID.5><PID.7>19710308</PID.7></PID>";
const char kTail[] = "</REF_I12></HL7XML>";

// The time to open the letter: a fresh reading's records, the content, and
// the window's text laid out.
double OpenMs(const TXMLDocument& doc, int runs, std::size_t* chars = nullptr) {
    return MedianMs(runs, [&] {
        TReferralReading reading;
        reading.SetDocument(doc);
        const std::vector<TReferralLetter> letters = ReferralLetters(reading);
        // Laid out while it is filled, as the window's text is: its layout is
        // there from the start.
        QTextDocument text;
        text.setTextWidth(700);
        text.documentLayout();
        FillLetterDocument(text, letters, QFont(QStringLiteral("Liberation Sans"), 10));
        text.documentLayout()->documentSize();
        if (chars)
            *chars = std::size_t(text.characterCount());
    });
}

void Line(const char* what, double ms, double budget) {
    std::printf("  %-52s %9.1f ms   budget %6.0f ms  %s\n", what, ms, budget,
                ms <= budget ? "within" : "OVER");
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: letter_bench SAMPLE.xml\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "letter_bench: cannot read %s\n", argv[1]);
        return 2;
    }
    const QByteArray sampleBytes = file.readAll();
    TXMLDocument sample;
    sample.LoadFromXML(std::string_view(sampleBytes.constData(), std::size_t(sampleBytes.size())));

    std::printf("Referral letter (median of 5)\n");
    Line("sample: letter opened (content and layout)", OpenMs(sample, 5), 100);
    TReferralReading reading;
    reading.SetDocument(sample);
    const std::vector<TReferralLetter> letters = ReferralLetters(reading);
    std::size_t bytes = 0;
    const double pdfMs = MedianMs(5, [&] { bytes = std::size_t(LetterPdf(letters).size()); });
    Line("sample: PDF made", pdfMs, 1000);
    std::printf("  %-52s %9zu bytes\n", "sample: PDF size", bytes);

    struct Shape {
        const char* name;
        std::string line;
    } shapes[] = {
        {"64 MiB line, small observations",
         kHead +
             Repeated("<OBX><OBX.2>NM</OBX.2><OBX.3>8867-4^Heart rate^LN</OBX.3><OBX.5>92</OBX.5>"
                      "<OBX.6>/min</OBX.6></OBX>",
                      std::size_t(64) << 20) +
             kTail},
        {"64 MiB line, one note", std::string(kHead) + "<NTE><NTE.3>" +
                                      Repeated("Exertional chest pain. ", std::size_t(64) << 20) +
                                      "</NTE.3></NTE>" + kTail},
        {"64 MiB line, one Base64 attachment",
         std::string(kHead) + "<OBX><OBX.2>ED</OBX.2><OBX.3>^Letter</OBX.3><OBX.5>^AP^PDF^Base64^" +
             Repeated("JVBERi0xLjQK", std::size_t(64) << 20) + "</OBX.5></OBX>" + kTail},
    };
    for (const Shape& s : shapes) {
        TXMLDocument doc;
        doc.LoadFromXML(s.line);
        std::size_t chars = 0;
        const double ms = OpenMs(doc, 3, &chars);
        const std::string what = std::string(s.name) + ": letter opened";
        Line(what.c_str(), ms, 1000);
        std::printf("  %-52s %9zu characters\n", "  its text", chars);
        TReferralReading big;
        big.SetDocument(doc);
        const std::vector<TReferralLetter> bigLetters = ReferralLetters(big);
        const double bigPdfMs = MedianMs(3, [&] { (void)LetterPdf(bigLetters); });
        std::printf("  %-52s %9.1f ms\n", "  its PDF made", bigPdfMs);
    }
    return 0;
}
