#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTcpSocket>

// An extender's picture push as the tests play it: one connection from the
// extender's address to a picture listener that sends bytes, then closes, or
// stays open for more. Runs on the test's thread.
struct PicturePush
{
    QTcpSocket socket;
    bool closed = false;

    PicturePush(const QString& from, const QHostAddress& to, quint16 port, const QByteArray& bytes,
        bool closeAfter = true);
};
