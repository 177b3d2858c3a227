// SPDX-License-Identifier: Apache-2.0
// Qt Test side of the window tests: readable comparisons of the support's plain
// C++ values, the address history in a folder of each process's own, and a test
// main that sets up the process as the program does. Boxes and files come from
// tests/support/window_support.h.
#pragma once

#include <QComboBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/scale_factor.h"
#include "tests/support/window_support.h"

// QCOMPARE prints these on a mismatch.
namespace QTest {
template <> inline char* toString(const std::string& s) {
    return toString(QString::fromStdString(s));
}
template <> inline char* toString(const std::optional<std::string>& s) {
    return s ? toString(*s) : qstrdup("(no file)");
}
template <> inline char* toString(const std::vector<std::string>& v) {
    QStringList items;
    for (const std::string& s : v) {
        items << QString::fromStdString(s);
    }
    return toString(items);
}
// One line per row, the cells between bars.
template <> inline char* toString(const GridRows& grid) {
    QString out;
    for (const std::vector<std::string>& row : grid) {
        out += QStringLiteral("\n|");
        for (const std::string& cell : row) {
            out += QString::fromStdString(cell) + QLatin1Char('|');
        }
    }
    return qstrdup(out.toUtf8().constData());
}
} // namespace QTest

// The address history of every test process lives in a folder of its own.
inline QTemporaryDir& TestStateHome() {
    static QTemporaryDir dir;
    return dir;
}

inline QStringList ItemsOf(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    return items;
}

#define REFERRAL_QTEST_MAIN(TestClass)                                                             \
    int main(int argc, char** argv) {                                                              \
        PrepareProcessEnvironment();                                                               \
        qputenv("XDG_STATE_HOME", TestStateHome().path().toUtf8());                                \
        TApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
