// SPDX-License-Identifier: Apache-2.0
#include "shell/application.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

#ifndef REFERRAL_APP_ID
#error "REFERRAL_APP_ID names the desktop entry (set by the build)"
#endif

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

// Qt ends the process with abort() when its platform plugin cannot start,
// after printing why. The window system is therefore checked before Qt is
// started, and a plain message and exit status replace the abort for what the
// check cannot see (a display that is set but cannot be reached).
struct WindowSystemStart {
    std::string program = "referral-client";
    std::string platform; // first platform Qt will try
    QtMessageHandler previous = nullptr;
};
WindowSystemStart windowSystemStart;

const char* EnvOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The platform names Qt 6 will try, in its order: "-platform NAME", else
// QT_QPA_PLATFORM, else the session type's, else xcb. Each entry may carry
// ":options"; ";" separates fallbacks.
std::vector<std::string> RequestedPlatforms(int argc, char** argv) {
    std::string list;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            list = argv[i + 1];
        }
    }
    if (list.empty()) {
        list = EnvOr("QT_QPA_PLATFORM", "");
    }
    if (list.empty()) {
        list = std::strcmp(EnvOr("XDG_SESSION_TYPE", ""), "wayland") == 0 ? "wayland;xcb" : "xcb";
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string name = list.substr(start, end - start);
        name = name.substr(0, name.find(':'));
        if (!name.empty()) {
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

bool HasDisplayArgument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-display") == 0 || std::strcmp(argv[i], "--display") == 0) {
            return true;
        }
    }
    return false;
}

[[noreturn]] void ExitNoDisplay(const std::string& what, const std::string& how) {
    const char* name = windowSystemStart.program.c_str();
    std::fprintf(stderr, "%s: cannot open the window: %s.\n%s: %s.\n", name, what.c_str(), name,
                 how.c_str());
    std::fflush(stderr);
    // Mid-construction of Qt's application object: nothing may run after this.
    ::_exit(kNoDisplayExitStatus);
}

std::string HowToStart() {
    return "start it from a terminal of your desktop session or over ssh -X, or under a virtual "
           "display (xvfb-run " +
           windowSystemStart.program + ")";
}

void CheckWindowSystem(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr && *argv[0] != '\0') {
        const char* slash = std::strrchr(argv[0], '/');
        windowSystemStart.program = slash != nullptr ? slash + 1 : argv[0];
    }
    const std::vector<std::string> platforms = RequestedPlatforms(argc, argv);
    windowSystemStart.platform = platforms.empty() ? "xcb" : platforms.front();
    bool needsDisplay = !platforms.empty();
    for (const std::string& name : platforms) {
        needsDisplay = needsDisplay && (name == "xcb" || name.rfind("wayland", 0) == 0);
    }
    if (needsDisplay && *EnvOr("DISPLAY", "") == '\0' && *EnvOr("WAYLAND_DISPLAY", "") == '\0' &&
        !HasDisplayArgument(argc, argv)) {
        ExitNoDisplay("there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)",
                      HowToStart());
    }
}

void WatchWindowSystemStart(QtMsgType type, const QMessageLogContext& context,
                            const QString& message) {
    if (type != QtFatalMsg) {
        windowSystemStart.previous(type, context, message);
        return;
    }
    // Qt's own reason first, without its abort.
    windowSystemStart.previous(QtCriticalMsg, context, message);
    const std::string& platform = windowSystemStart.platform;
    if (platform == "xcb") {
        ExitNoDisplay(std::string("the display \"") + EnvOr("DISPLAY", "") +
                          "\" (DISPLAY) could not be opened",
                      "check that its X server is running and lets this user connect (xauth), "
                      "or " +
                          HowToStart());
    }
    if (platform.rfind("wayland", 0) == 0) {
        ExitNoDisplay(std::string("the Wayland display \"") +
                          EnvOr("WAYLAND_DISPLAY", "wayland-0") +
                          "\" (WAYLAND_DISPLAY) could not be opened",
                      "check that the compositor is running, or " + HowToStart());
    }
    ExitNoDisplay("Qt's platform plugin \"" + platform + "\" did not start (see above)",
                  "check QT_QPA_PLATFORM or -platform, or " + HowToStart());
}

int& StartingWindowSystem(int& argc, char** argv) {
    CheckWindowSystem(argc, argv);
    windowSystemStart.previous = qInstallMessageHandler(WatchWindowSystemStart);
    return argc;
}

QIcon ApplicationIcon() {
    const QString id = QStringLiteral(REFERRAL_APP_ID);
    QIcon icon = QIcon::fromTheme(id);
    if (!icon.isNull()) {
        return icon;
    }
    // Installed under another prefix than the icon theme knows (~/.local, /opt).
    const QDir share(QCoreApplication::applicationDirPath() +
                     QStringLiteral("/../share/icons/hicolor"));
    for (const char* size : {"48x48", "scalable"}) {
        const QString file = share.filePath(
            QStringLiteral("%1/apps/%2.%3")
                .arg(QLatin1String(size), id,
                     QLatin1String(std::strcmp(size, "scalable") == 0 ? "svg" : "png")));
        if (QFileInfo::exists(file)) {
            icon.addFile(file);
        }
    }
    if (icon.isNull()) {
        // Run from the build tree: the copy built into the program.
        icon = QIcon(QStringLiteral(":/icons/") + id + QStringLiteral(".png"));
    }
    return icon;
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

TApplication::TApplication(int& argc, char** argv)
    : QApplication(StartingWindowSystem(argc, argv), argv) {
    qInstallMessageHandler(windowSystemStart.previous);
}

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

void UseDesktopIdentity() {
    const QString id = QStringLiteral(REFERRAL_APP_ID);
    QGuiApplication::setDesktopFileName(id);
    // On X11 every window's class (WM_CLASS) is the application name as it was
    // when the first native window was created; docks match it with the
    // desktop ID. A window created here fixes it, and the name then returns to
    // the program's, which is also what screen readers announce.
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(id);
    {
        QWindow first;
        first.create();
    }
    QCoreApplication::setApplicationName(name);
    QGuiApplication::setWindowIcon(ApplicationIcon());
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
