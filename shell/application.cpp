#include "shell/application.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QString FromBytes(const std::string& text) {
    // Texts may hold bytes a server sent; invalid UTF-8 shows as replacement
    // characters instead of being dropped.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QWidget* ModalParent() {
    // Owned by the active window so the box stays above it and focus returns to
    // it afterwards; application-modal either way.
    QWidget* active = QApplication::activeWindow();
    return active != nullptr && active->isVisible() ? active : nullptr;
}

int ExecCentred(QMessageBox& box) {
    // The box computes its size only when shown, so it is centred from inside
    // its own modal loop.
    QTimer::singleShot(0, &box, [&box] { CentreOnScreen(&box); });
    return box.exec();
}

} // namespace

std::string ApplicationTitleFromPath(const std::string& programFile) {
    QString name = QFileInfo(FromBytes(programFile)).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0) {
        name.truncate(dot);
    }
    if (name.size() > 1) {
        // A surrogate pair counts as one first character.
        const qsizetype first = name.at(0).isHighSurrogate() && name.size() > 2 ? 2 : 1;
        name = name.left(first) + name.mid(first).toLower();
    }
    return name.toStdString();
}

const std::string& ApplicationTitle() {
    static const std::string title = [] {
        QString file = QCoreApplication::applicationFilePath();
        if (file.isEmpty() && !QCoreApplication::arguments().isEmpty()) {
            file = QCoreApplication::arguments().constFirst();
        }
        return ApplicationTitleFromPath(file.toStdString());
    }();
    return title;
}

std::string ErrorDisplayText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + ".";
    }
    return message;
}

void ShowException(const Exception& error) {
    if (QWidget* grabber = QWidget::mouseGrabber()) {
        grabber->releaseMouse();
    }
    if (dynamic_cast<const EAbort*>(&error) != nullptr) {
        return;
    }
    QMessageBox box(QMessageBox::Critical, FromBytes(ApplicationTitle()),
                    FromBytes(ErrorDisplayText(error.Message())), QMessageBox::Ok, ModalParent());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setLayoutDirection(Qt::LeftToRight);
    box.exec();
}

void ShowMessage(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, FromBytes(ApplicationTitle()), FromBytes(text),
                    QMessageBox::NoButton, ModalParent());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    ExecCentred(box);
}

void ShowCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const Exception& error) {
            ShowException(error);
        } catch (...) {
            ShowException(Exception(""));
        }
    } catch (...) {
        // Showing the error failed as well (out of memory); nothing is left to
        // report it with, and it must not reach Qt.
    }
}

void CentreOnScreen(QWidget* window) {
    QScreen* screen = window->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->geometry();
    const QRect frame = window->frameGeometry();
    const int left = std::max(0, (area.width() - frame.width()) / 2);
    const int top = std::max(0, (area.height() - frame.height()) / 2);
    // move() places the frame's top-left corner for a top-level window.
    window->move(area.left() + left, area.top() + top);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
        return false;
    }
}

bool IsUsableScaleFactor(const char* text) {
    if (text == nullptr)
        return false;
    bool ok = false;
    const double factor = QByteArray(text).trimmed().toDouble(&ok);
    return ok && std::isfinite(factor) && factor >= kMinScaleFactor && factor <= kMaxScaleFactor;
}

void PrepareProcessEnvironment() {
    // The layout is in pixels at 96 dpi: the screen's resolution never scales
    // it. A factor the user sets in QT_SCALE_FACTOR scales the whole window;
    // Qt takes any number there, so one that would break the window is dropped.
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    unsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    if (factor != nullptr && !IsUsableScaleFactor(factor)) {
        std::fprintf(stderr,
                     "referral-client: QT_SCALE_FACTOR=%s ignored: the factor must be a number "
                     "from %g to %g\n",
                     factor, kMinScaleFactor, kMaxScaleFactor);
        unsetenv("QT_SCALE_FACTOR");
    }
}

int RunApplication(TApplication& app, const std::function<QWidget*()>& createForm) {
    std::unique_ptr<QWidget> form;
    Guarded([&] {
        form.reset(createForm());
        form->show();
    });
    if (form != nullptr && form->isVisible()) {
        app.exec();
    }
    return 0;
}
