// SPDX-License-Identifier: Apache-2.0
#include "shell/application_title.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QString>
#include <QStringList>

std::string ApplicationTitleFromPath(const std::string& programFile) {
    // A file name that is not UTF-8 shows replacement characters instead of
    // losing the bytes.
    QString name =
        QFileInfo(QString::fromUtf8(programFile.data(), qsizetype(programFile.size()))).fileName();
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
