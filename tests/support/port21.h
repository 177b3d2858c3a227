// SPDX-License-Identifier: Apache-2.0
// For Qt Test functions that serve on port 21: skip with the reason where the
// port cannot be bound (no root and no bind capability).
//
//   void connectsToPort21() {
//       SKIP_WITHOUT_PORT_21();
//       LineServer server(21, LineServer::Reply("<a/>\n"));
#pragma once

#include <QString>
#include <QTest>
#include <string>

#include "tests/support/line_server.h"

#define SKIP_WITHOUT_PORT_21()                                                                     \
    do {                                                                                           \
        std::string why;                                                                           \
        if (!LineServer::CanBind(21, &why)) {                                                      \
            QSKIP(qPrintable(QStringLiteral("port 21 cannot be bound: ") +                         \
                             QString::fromStdString(why)));                                        \
        }                                                                                          \
    } while (false)
