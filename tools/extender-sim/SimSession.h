#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class PicturePush;
class QTcpSocket;
class SimServer;

// One shell session of the simulated extender: login, echo, replies, the
// faults asked for. Lives on the simulator's thread, child of its server.
class SimSession final : public QObject
{
    Q_OBJECT

public:
    SimSession(QTcpSocket* socket, int number, SimServer* server);
    ~SimSession() override;
    Q_DISABLE_COPY_MOVE(SimSession)

    int Number() const;
    bool IsOpen() const;
    void Drop();

signals:
    void Closed(int number);

private:
    void Greet();
    void OnReadyRead();
    void RunQueue();
    void Answer(const QString& line);
    void RunLine(const QString& line);
    void LoginLine(const QString& line);
    void StartPush(const QString& host, quint16 port);
    void OnPushFinished(bool sent, const QString& error);
    // text with "\n" line ends, sent in the pieces the reply mode asks for
    void Send(const QString& text);
    void SendPiece(const QByteArray& bytes);
    void SendNextByte();
    void SendCoalesced();
    void OnDisconnected();
    void FloodTick();

    SimServer* m_server = nullptr;
    QTcpSocket* m_socket = nullptr;
    int m_number = 0;
    int m_linesIn = 0; // lines this session received, recorded or not
    bool m_loggedIn = false;
    bool m_closed = false;
    bool m_delaying = false;
    QByteArray m_input;
    QStringList m_queue;
    QPointer<PicturePush> m_push;
    QList<QPointer<PicturePush>> m_floodPushes;
    QByteArray m_output;
    QTimer m_byteTimer;
    QTimer m_coalesceTimer;
    QTimer m_floodTimer;
    qint64 m_floodLines = 0;
    QElapsedTimer m_floodClock; // since the endless flood began
    qint64 m_floodSent = 0;
};
