#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

#include "device/picture/PictureReceiver.h"

struct DeviceContext;
class QTimer;
namespace CaptureSockets {
struct ListenResult;
}

// A device's picture listener: the listening socket for the device's port and
// address, made here so its port or its trouble is known at once, then handed
// to a PictureReceiver that reads it on the picture thread. A port it cannot
// have is tried again every CaptureControl ListenRetryMs, the reason kept for
// the tile. Owned by the device's capture; lives on the device's thread.
class PictureListener final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PictureListener)

public:
    // Where to listen, asked afresh at every try.
    struct Place
    {
        QHostAddress Address; // the adapter's own, or every IPv4 one
        QList<QHostAddress> Peers; // the only addresses pictures are taken from
    };
    // What the picture thread has put in the mailbox since the last take.
    struct Arrivals
    {
        QList<PictureReceiver::Mailbox::Entry> Pictures;
        int Connections = 0; // finished connections behind the last picture
        QString Unreadable;
    };

    PictureListener(const DeviceContext& context, std::function<Place()> place, QObject* parent = nullptr);
    ~PictureListener() override;

    // Listens on the device's port (only the peers handed on when already
    // there); a port it cannot have is tried again later.
    void Open();
    // Drops the connection being read and every one waiting behind it, stops
    // listening and trying, and forgets the error.
    void Stop();
    // What pictures are scaled to on the picture thread; empty: not scaled.
    void SetTileSize(const QSize& size);
    // Takes what waits in the mailbox; nothing while closed.
    Arrivals Take();

    bool Listening() const { return m_listenFd >= 0; }
    QHostAddress Address() const;
    quint16 Port() const;
    // The mailbox of this opening, null while closed; every opening has a new
    // one, so its holder can tell the listener closed meanwhile.
    const std::shared_ptr<PictureReceiver::Mailbox>& Mailbox() const { return m_mailbox; }
    int WaitingConnections() const { return m_mailbox ? m_mailbox->waiting.load() : 0; }
    bool Accepting() const { return m_mailbox && m_mailbox->accepting.load(); }
    // Pictures dropped unread, over every opening.
    qint64 Dropped() const { return m_dropped; }
    // Bytes read from picture connections, over every opening.
    qint64 BytesRead() const;
    // A picture is being read now (some of its bytes have come).
    bool Reading() const { return m_mailbox && m_mailbox->readingBytes.load(std::memory_order_relaxed) > 0; }
    // Why it could not listen at its last try; empty when it could.
    QString Error() const { return m_error; }

signals:
    // Pictures (or finished connections) wait in the mailbox; raised on the
    // device's thread.
    void PicturesArrived();
    // The error changed; empty when it listens again (or stopped).
    void ListenFailed(const QString& reason);

private:
    // Logs why port could not be had on address (naming what sits on a port in
    // use) and keeps the reason for the tile.
    void ReportListenError(
        const CaptureSockets::ListenResult& listened, const QHostAddress& address, quint16 port);
    void SetError(const QString& error);
    // Stops at once: new connects are refused from here on, and nothing its
    // connections still bring reaches the device.
    void CloseSocket();

    const DeviceContext& m_context;
    std::function<Place()> m_place;
    PictureReceiver* m_receiver = nullptr;
    std::shared_ptr<PictureReceiver::Mailbox> m_mailbox;
    QTimer* m_retryTimer = nullptr;
    QSize m_tileSize;
    int m_listenFd = -1;
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_error;
    // The failure last written to the log: a retry that meets the same one
    // writes nothing, so the log says each change of state once.
    QString m_loggedError;
    qint64 m_dropped = 0;
    qint64 m_bytesReadBefore = 0; // of the openings closed
};
