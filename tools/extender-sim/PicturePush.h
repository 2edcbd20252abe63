#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// One "nc A P": connects from the simulator's own address to the receiver,
// writes one file (in chunks when asked), then closes. Lives on the
// simulator's thread, owned by the session that ran the command.
class PicturePush final : public QObject
{
    Q_OBJECT

public:
    PicturePush(const QHostAddress& from, const QString& host, quint16 port, QByteArray bytes, int chunkSize,
        int chunkDelayMs, int pushDelayMs, QObject* parent);
    ~PicturePush() override;
    Q_DISABLE_COPY_MOVE(PicturePush)

    void Start();
    void Abort();

signals:
    // sent: the whole file left; error: what nc would print, empty on success
    void Finished(bool sent, const QString& error);

private:
    void Connect();
    void SendNextChunk();
    void Finish(bool sent, const QString& error);

    QHostAddress m_from;
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_bytes;
    qsizetype m_offset = 0;
    int m_chunkSize = 0;
    int m_chunkDelayMs = 0;
    int m_pushDelayMs = 0;
    bool m_done = false;
    QTcpSocket* m_socket = nullptr;
    QTimer m_chunkTimer;
    QTimer m_connectLimit;
};
