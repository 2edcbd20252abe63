#pragma once

#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "tools/extender-sim/ShellInterpreter.h"
#include "tools/extender-sim/UploadKnobs.h"

class QTcpServer;
class QTcpSocket;

// What the upload side and the thread driving the simulator share; read and
// written under Mutex only.
struct UploadState
{
    mutable QMutex Mutex;
    UploadKnobs Knobs;
    QList<FirmwarePost> Posts;
    QList<ListenerRecord> Listened;
    QTemporaryDir Folder; // share/ and firmware/ of this extender
};

// The simulated extender's web server and nc listener. Lives on the
// simulator's thread, a child of its SimServer.
class UploadServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadServer)

public:
    UploadServer(QHostAddress address, std::shared_ptr<UploadState> state, QObject* parent = nullptr);
    ~UploadServer() override;

    bool Start(QString* error);
    void Stop();
    // The shell lines this side answers; nothing for any other line.
    std::optional<ShellReply> Execute(const QString& line);

    static QByteArray ProgressPage(const UploadKnobs& knobs);
    static bool ParseForm(const QByteArray& contentType, const QByteArray& body, FirmwarePost* post);

private:
    void OnHttpConnection();
    void OnHttpData(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, int status, const QByteArray& body);
    void StartListener(const QString& name);
    void OnListenerConnection();
    void EndListen(bool dropped);

    QHostAddress m_address;
    std::shared_ptr<UploadState> m_state;
    QTcpServer* m_http = nullptr;
    QTcpServer* m_listener = nullptr;
    QPointer<QTcpSocket> m_listenSocket;
    QString m_listenName;
    QByteArray m_listenBytes;
};
