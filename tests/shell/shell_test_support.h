// Helpers of the window tests: a watcher that records and closes every modal box
// the code under test opens, and a test main that sets up the process as the
// program does.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "link/history.h"
#include "shell/application.h"

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    Qt::TextFormat format = Qt::AutoText;
    bool busyCursor = false;    // an override cursor was still set
    QRect frame;                // where the box stood on screen
    QRect screen;               // the screen's geometry
    QStringList visibleWindows; // other visible top-level windows
    QString labelText;          // what the box's label really displays
    bool extra = false;         // result of the watcher's own probe
};

// Polls for a modal box while the code under test runs; records it and presses
// its first button. Every box is closed, so a test never waits on one.
class BoxWatcher : public QObject {
public:
    explicit BoxWatcher(std::function<bool()> probe = {}) : probe_(std::move(probe)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }

    const std::vector<SeenBox>& seen() const { return seen_; }

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box == last_) {
            return;
        }
        last_ = box;
        // Let the box's own zero timers (placement) run before it is measured.
        QTimer::singleShot(20, box, [this, box] { Record(box); });
    }

    void Record(QMessageBox* box) {
        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) {
            s.buttons << b->text();
        }
        s.format = box->textFormat();
        s.busyCursor = QApplication::overrideCursor() != nullptr;
        s.frame = box->frameGeometry();
        if (box->screen() != nullptr) {
            s.screen = box->screen()->geometry();
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != box && w->isVisible()) {
                s.visibleWindows << w->windowTitle();
            }
        }
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            s.labelText = label->text();
            s.format = label->textFormat();
        }
        if (probe_) {
            s.extra = probe_();
        }
        seen_.push_back(s);
        if (!box->buttons().isEmpty()) {
            box->buttons().constFirst()->click();
        } else {
            box->reject();
        }
    }

    std::function<bool()> probe_;
    QTimer timer_;
    QPointer<QMessageBox> last_;
    std::vector<SeenBox> seen_;
};

// The address history of every test process lives in a folder of its own.
inline QTemporaryDir& TestStateHome() {
    static QTemporaryDir dir;
    return dir;
}

inline QString HistoryPath() {
    return QString::fromStdString(HistoryFilePath());
}

// Puts the history file in a known state: absent, or holding `bytes`.
inline void ResetHistory(const QByteArray* bytes = nullptr) {
    QDir().mkpath(QFileInfo(HistoryPath()).path());
    QFile::remove(HistoryPath());
    QDir(HistoryPath()).removeRecursively();
    if (bytes != nullptr) {
        QFile file(HistoryPath());
        if (file.open(QIODevice::WriteOnly)) {
            file.write(*bytes);
        }
    }
}

// The file's bytes; nothing when there is no file.
inline std::optional<QByteArray> HistoryBytes() {
    QFile file(HistoryPath());
    if (!QFileInfo(HistoryPath()).isFile() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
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
