#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// One client of a tile's picture server. Closes itself once an answer has been
// sent, or when the client stays silent too long. Owned by its server; GUI
// thread only.
class HTTPConnection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HTTPConnection)

public:
    HTTPConnection(QTcpSocket* socket, int idleTimeoutMs, QObject* parent);
    ~HTTPConnection() override;

    // Sends the answer, then closes once every byte has left.
    void SendAndClose(const QByteArray& answer);
    void Close();

signals:
    // Bytes that arrived together.
    void DataAvailable(const QByteArray& arrival);
    void Closed();

private:
    void ReadArrival();
    void CheckSent();

    QTcpSocket* m_socket;
    QTimer m_idleTimer;
    bool m_closeWhenSent = false;
    bool m_closed = false;
};
