// SPDX-License-Identifier: Apache-2.0
// Scaling of the whole window: on a 192-dpi screen it stays at its pixel sizes
// unless the user sets QT_SCALE_FACTOR, which scales the window, its fonts and
// its grid together. Each case runs the window in a child process of this test
// (the factor is read once per process), which reports what it measured.
//
//   window_scale_test --probe   the child: builds the window and prints figures.
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <cmath>

#include "shell/Client_unit.h"
#include "shell/application.h"
#include "shell/grid_metrics.h"
#include "shell/scale_factor.h"

namespace {

// Capital H has a flat top and no part below the baseline, so the height of its ink can be
// compared with the font's cap height.
constexpr char kCellText[] = "HHHH";

QString Rect(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The child: the window as the program builds it, measured in device pixels.
int Probe(int argc, char** argv) {
    // Has to come before the application object, because Qt reads QT_SCALE_FACTOR while that
    // object is being built.
    PrepareProcessEnvironment();
    TApplication app(argc, argv);
    TForm1 form;
    TStringGrid* grid = form.StringGrid1;
    grid->SetCell(1, 1, kCellText);
    form.show();
    // A non-zero exit makes Run return an empty map, which fails the case instead of comparing
    // figures of a window that was never drawn.
    if (!QTest::qWaitForWindowExposed(&form))
        return 2;
    const qreal dpr = form.devicePixelRatioF();
    // The grabbed image is in device pixels, while the geometries and font metrics below are in
    // the window's own pixels. Positions taken from a widget are therefore multiplied by dpr
    // before they index the image.
    const QImage image = form.grab().toImage();

    QTextStream out(stdout);
    out << "dpr=" << dpr << '\n';
    out << "image=" << image.width() << 'x' << image.height() << '\n';
    out << "grid=" << Rect(grid->geometry()) << '\n';
    out << "Label1=" << Rect(form.Label1->geometry()) << '\n';
    out << "Edit1=" << Rect(form.Edit1->geometry()) << '\n';
    out << "Button1=" << Rect(form.Button1->geometry()) << '\n';
    out << "ComboBox1=" << Rect(form.ComboBox1->geometry()) << '\n';
    out << "capHeight=" << QFontMetrics(grid->font()).capHeight() << '\n';

    // The grid line after column 0, across row 2 in the middle.
    const QRect cell = grid->CellRect(0, 2).translated(grid->pos());
    const int y = int(std::lround((cell.top() + cell.height() / 2) * dpr));
    // Stays -1 when no silver pixel is met. The figure is then "-1+0", which cannot match the
    // expected column.
    int lineStart = -1;
    int lineWidth = 0;
    for (int x = int(std::lround(cell.left() * dpr)); x < image.width(); ++x) {
        const bool silver = image.pixelColor(x, y) == QColor(192, 192, 192);
        if (silver && lineStart < 0)
            lineStart = x;
        // Counts one unbroken run: the first other colour after it ends the scan, so the lines of
        // later columns are not added to the width.
        if (silver)
            ++lineWidth;
        else if (lineStart >= 0)
            break;
    }
    out << "line=" << lineStart << '+' << lineWidth << '\n';

    // The height of the ink of the text in cell (1,1).
    const QRect text = grid->CellRect(1, 1).translated(grid->pos());
    const QColor base = grid->palette().color(QPalette::Base);
    int top = -1;
    int bottom = -1;
    // QRect's bottom() and right() are the last pixel inside, hence the + 1 before scaling: a cell
    // with top 10 and height 20 has bottom 29 and ends at 30, or at 45 in device pixels for a
    // factor of 1.5.
    for (int py = int(std::lround(text.top() * dpr)); py < int((text.bottom() + 1) * dpr); ++py)
        for (int px = int(std::lround(text.left() * dpr)); px < int((text.right() + 1) * dpr); ++px)
            if (image.pixelColor(px, py) != base) {
                if (top < 0)
                    top = py;
                bottom = py;
            }
    out << "ink=" << (top < 0 ? 0 : bottom - top + 1) << '\n';
    out.flush();
    return 0;
}

} // namespace

class WindowScaleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QFile config(dir_.filePath(QStringLiteral("screen.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // 192 over a base of 96 is a ratio of 2, so a window that followed the screen's dpi would
        // report a dpr of 2 where the first row expects 1. The screen also has room for the
        // largest case, 1796x698 at factor 2.
        config.write(R"({"screens": [{"name": "hidpi", "x": 0, "y": 0, "width": 2560,
            "height": 1600, "logicalDpi": 192, "logicalBaseDpi": 96, "dpr": 1}]})");
    }

    void scaling_data() {
        QTest::addColumn<QByteArray>("factor"); // empty: not set
        QTest::addColumn<double>("expected");
        QTest::newRow("192 dpi alone scales nothing") << QByteArray() << 1.0;
        QTest::newRow("QT_SCALE_FACTOR=2") << QByteArray("2") << 2.0;
        QTest::newRow("QT_SCALE_FACTOR=1.5") << QByteArray("1.5") << 1.5;
        // Run hands these values to the child unchanged, so it is the child's own start-up that
        // must drop them.
        QTest::newRow("QT_SCALE_FACTOR=0 is dropped") << QByteArray("0") << 1.0;
        QTest::newRow("QT_SCALE_FACTOR=-2 is dropped") << QByteArray("-2") << 1.0;
        QTest::newRow("QT_SCALE_FACTOR=9 is dropped") << QByteArray("9") << 1.0;
    }

    void scaling() {
        QFETCH(QByteArray, factor);
        QFETCH(double, expected);
        // The baseline is measured anew for each row, so every row starts two child processes.
        const QMap<QString, QString> unscaled = Run(QByteArray());
        const QMap<QString, QString> shown = Run(factor);
        QVERIFY(!unscaled.isEmpty() && !shown.isEmpty());
        QCOMPARE(unscaled.value("dpr").toDouble(), 1.0);
        QCOMPARE(shown.value("dpr").toDouble(), expected);

        // The layout is the same in the window's own pixels...
        for (const char* control : {"grid", "Label1", "Edit1", "Button1", "ComboBox1"})
            QCOMPARE(shown.value(control), unscaled.value(control));
        QCOMPARE(unscaled.value("grid"), QStringLiteral("16,64 873x137"));
        QCOMPARE(shown.value("capHeight"), unscaled.value("capHeight"));
        // ...and drawn that many times larger: the window, the grid's lines and
        // the text in its cells.
        const auto scaled = [&](int pixels) { return int(std::lround(pixels * expected)); };
        QCOMPARE(unscaled.value("image"), QStringLiteral("898x349"));
        // Rounded to whole pixels: at 1.5 the expected image is 1347x524, from 349 * 1.5 = 523.5.
        QCOMPARE(shown.value("image"), QStringLiteral("%1x%2").arg(scaled(898)).arg(scaled(349)));
        // The 16 is the grid's x within the window, as in the geometry checked above. The line
        // begins at the first pixel after column 0.
        const int column0Line = 16 + 2 + kGridColWidths[0];
        QCOMPARE(unscaled.value("line"), QStringLiteral("%1+1").arg(column0Line));
        const QStringList line = shown.value("line").split(u'+');
        QCOMPARE(line.size(), 2);
        QVERIFY2(std::abs(line[0].toInt() - column0Line * expected) <= 1, qPrintable(line[0]));
        QVERIFY2(std::abs(line[1].toInt() - expected) <= 1, qPrintable(line[1]));
        const int ink = unscaled.value("ink").toInt();
        const int scaledInk = shown.value("ink").toInt();
        // Without this an empty cell would pass the next check, since 0 scaled is still 0.
        QVERIFY(ink >= unscaled.value("capHeight").toInt());
        // The top and the bottom edge of the ink can each round differently, hence two pixels: an
        // ink of 9 at factor 1.5 may measure 12 to 15.
        QVERIFY2(std::abs(scaledInk - ink * expected) <= 2,
                 qPrintable(QStringLiteral("ink %1 unscaled, %2 scaled").arg(ink).arg(scaledInk)));
    }

private:
    // Runs this executable again as the probe and returns its figures by name, or an empty map if
    // the child hangs, crashes or exits with an error.
    QMap<QString, QString> Run(const QByteArray& factor) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child inherits the environment of whoever runs the test, so scaling set on that
        // desktop must go first or the baseline would be scaled too.
        for (const char* name : {"QT_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
                                 "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR"})
            env.remove(QString::fromLatin1(name));
        if (!factor.isEmpty())
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(factor));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   QStringLiteral("offscreen:configfile=") +
                       dir_.filePath(QStringLiteral("screen.json")));
        // Points the child's state directory into the temporary one, away from the user's own.
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir_.filePath(QStringLiteral("state")));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe")});
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0) {
            qWarning() << "probe failed:" << child.readAllStandardError();
            return {};
        }
        QMap<QString, QString> figures;
        for (const QString& row : QString::fromUtf8(child.readAllStandardOutput()).split(u'\n')) {
            // Splits at the first equals sign and skips rows without a name, such as the empty one
            // after the last newline.
            const qsizetype eq = row.indexOf(u'=');
            if (eq > 0)
                figures.insert(row.left(eq), row.mid(eq + 1));
        }
        return figures;
    }

    // Holds the screen description and the children's state, and is deleted with the test object,
    // so it has to outlive every Run.
    QTemporaryDir dir_;
};

int main(int argc, char** argv) {
    // Decided before any application object exists: a process can have only one, and Probe builds
    // its own.
    if (argc == 2 && QByteArray(argv[1]) == "--probe")
        return Probe(argc, argv);
    QApplication app(argc, argv);
    WindowScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_scale_test.moc"
