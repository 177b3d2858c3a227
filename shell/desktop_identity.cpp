// SPDX-License-Identifier: Apache-2.0
#include "shell/desktop_identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QWindow>
#include <cstring>

#ifndef REFERRAL_APP_ID
#error "REFERRAL_APP_ID names the desktop entry (set by the build)"
#endif

namespace {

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
