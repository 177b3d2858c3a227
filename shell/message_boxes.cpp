// SPDX-License-Identifier: Apache-2.0
#include "shell/message_boxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "shell/application_title.h"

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

bool AskYesNo(const std::string& text) {
    QMessageBox box(QMessageBox::Question, FromBytes(ApplicationTitle()), FromBytes(text),
                    QMessageBox::Yes | QMessageBox::No, ModalParent());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return ExecCentred(box) == QMessageBox::Yes;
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
