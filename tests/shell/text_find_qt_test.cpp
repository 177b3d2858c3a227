// SPDX-License-Identifier: Apache-2.0
// Find's matcher (Qt-free, display/text_find.h) gives Qt's own answer: its
// folding table is QChar::toCaseFolded for every character, and over texts of
// mixed scripts, cases and broken bytes it finds exactly what
// QString::fromUtf8(text).contains(needle, Qt::CaseInsensitive) finds.
#include <QString>
#include <QTest>
#include <random>
#include <string>
#include <vector>

#include "display/text_find.h"

// Checks a matcher that reads raw UTF-8 bytes against Qt, which serves as the reference. One test
// sweeps the whole code point range to compare folding. The other builds random haystacks and
// needles from fixed pieces, asks both sides whether the needle occurs, and stops at the first
// disagreement. The tests share no state, so their order does not matter.
class TextFindQtTest : public QObject {
    Q_OBJECT
private slots:
    void foldingIsQts() {
        // The count goes up only where the two foldings differ, because && skips the increment
        // otherwise. The post-increment is 0 just once, so differences at U+0041 and U+0042 would
        // leave wrong at 2 and first at 0x41.
        int wrong = 0;
        char32_t first = 0;
        for (char32_t c = 0; c < 0x110000; ++c) {
            if (FoldCase(c) != QChar::toCaseFolded(c) && wrong++ == 0)
                first = c;
        }
        // Width 4 is a minimum: 0x41 prints as 0041, while 0x10400 keeps its five digits.
        QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 characters differ, the first U+%2")
                                            .arg(wrong)
                                            .arg(uint(first), 4, 16, QLatin1Char('0'))));
    }

    void findsWhatContainsFinds() {
        // Pieces chosen to meet: letters that fold to each other across
        // scripts and planes, letters that do not, and bytes that are no
        // character (stray, cut off, overlong, a surrogate).
        const std::vector<std::string> text = {"a",
                                               "A",
                                               "b",
                                               "k",
                                               "K",
                                               "\xE2\x84\xAA",
                                               "s",
                                               "S",
                                               "\xC5\xBF",
                                               "\xC3\x9F",
                                               "\xCF\x82",
                                               "\xCF\x83",
                                               "\xCE\xA3",
                                               "\xC3\xA9",
                                               "\xC3\x89",
                                               "\xF0\x90\x90\x80",
                                               "\xF0\x90\x90\xA8",
                                               "\xEF\xBF\xBD",
                                               "\xE9",
                                               "\xE2\x82",
                                               "\xC0\x80",
                                               "\xED\xA0\x80",
                                               "\xF4\x90\x80\x80",
                                               "\x80"};
        // Needles are already decoded, so U+FFFD is the one that can match broken bytes, which
        // fromUtf8 turns into that character. Lowercase sigma (CF 83) is only in the text, so a
        // sigma needle can reach it only through folding.
        const std::vector<QString> needle = {"a",
                                             "A",
                                             "b",
                                             "k",
                                             "K",
                                             QString::fromUtf8("\xE2\x84\xAA"),
                                             "s",
                                             "S",
                                             QString::fromUtf8("\xC5\xBF"),
                                             QString::fromUtf8("\xC3\x9F"),
                                             QString::fromUtf8("\xCF\x82"),
                                             QString::fromUtf8("\xCE\xA3"),
                                             QString::fromUtf8("\xC3\xA9"),
                                             QString::fromUtf8("\xC3\x89"),
                                             QString::fromUtf8("\xF0\x90\x90\x80"),
                                             QString::fromUtf8("\xF0\x90\x90\xA8"),
                                             QString(QChar(0xFFFD))};
        // The fixed seed and plain modulo, rather than a library distribution, repeat the same
        // rounds on every run, so a failure can be reproduced.
        std::mt19937 random(27);
        int checked = 0;
        int found = 0;
        for (int round = 0; round < 20000; ++round) {
            std::string haystack;
            // Draws 0 to 23 pieces, so empty haystacks occur. Neighbouring pieces can join into a
            // new character: E2 82 followed by 80 decodes as U+2080.
            for (int n = int(random() % 24); n > 0; --n)
                haystack += text[random() % text.size()];
            QString wanted;
            // One to three pieces, so the needle is never empty and that case is not compared
            // here.
            for (int n = 1 + int(random() % 3); n > 0; --n)
                wanted += needle[random() % needle.size()];
            const bool expected = QString::fromUtf8(haystack.data(), qsizetype(haystack.size()))
                                      .contains(wanted, Qt::CaseInsensitive);
            // The conversion joins surrogate pairs: U+10400 is two QChars in wanted but a single
            // char32_t here.
            const bool got = TTextFind(wanted.toStdU32String()).In(haystack);
            // QFAIL leaves the test at once. The haystack is shown in hex because its broken bytes
            // would not survive as text.
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("\"%1\" in bytes %2: Qt %3, find %4")
                                     .arg(wanted, QByteArray::fromStdString(haystack).toHex(' '))
                                     .arg(expected)
                                     .arg(got)));
            ++checked;
            // Both answers agree by this point, so counting Qt's is enough. After 20000 rounds the
            // check below needs 2001 to 17999 hits.
            found += expected ? 1 : 0;
        }
        // Both answers came up often enough to mean something.
        QVERIFY2(found > checked / 10 && found < checked - checked / 10,
                 qPrintable(QString::number(found)));
    }
};

// No application object is created; the tests use only Qt value classes. The .moc include has to
// follow the class, since Q_OBJECT is used in a .cpp file.
QTEST_APPLESS_MAIN(TextFindQtTest)
#include "text_find_qt_test.moc"
