/*
 * Sends one file over one TCP connection, as a shell's nc would. Start waits PushDelayMs when set,
 * then Connect wires up a new socket, binds it to the extender's address, arms a 10-second connect
 * limit and connects. Once connected, SendNextChunk writes a chunk at a time, with the single-shot
 * chunk timer starting each next one, and closes when every byte is written. Disconnection, socket
 * errors, the connect limit and Abort all end in Finish, which acts only the first time and emits
 * Finished.
 */
#include "tools/extender-sim/PicturePush.h"

#include <algorithm>

#include <QTcpSocket>

namespace {
constexpr int kConnectLimitMs = 10000;
}

PicturePush::PicturePush(const QHostAddress& from, const QString& host, quint16 port, QByteArray bytes,
    int chunkSize, int chunkDelayMs, int pushDelayMs, QObject* parent)
    : QObject(parent)
    , m_from(from)
    , m_host(host)
    , m_port(port)
    , m_bytes(std::move(bytes))
    , m_chunkSize(chunkSize)
    , m_chunkDelayMs(chunkDelayMs)
    , m_pushDelayMs(pushDelayMs)
{
    m_chunkTimer.setSingleShot(true);
    connect(&m_chunkTimer, &QTimer::timeout, this, &PicturePush::SendNextChunk);
    m_connectLimit.setSingleShot(true);
    connect(&m_connectLimit, &QTimer::timeout, this, [this] {
        Finish(
            false, QStringLiteral("nc: can't connect to remote host (%1): Connection timed out").arg(m_host));
    });
}

PicturePush::~PicturePush()
{
    // abort drops the connection at once instead of closing it gracefully; the socket is a child
    // and is deleted with this object.
    if (m_socket) {
        m_socket->abort();
    }
}

void PicturePush::Start()
{
    if (m_pushDelayMs > 0) {
        QTimer::singleShot(m_pushDelayMs, this, &PicturePush::Connect);
    } else {
        Connect();
    }
}

void PicturePush::Abort()
{
    if (m_socket) {
        m_socket->abort();
    }
    Finish(false, QStringLiteral("aborted"));
}

void PicturePush::Connect()
{
    // An Abort during the push delay sets m_done, so the delayed Connect does nothing.
    if (m_done) {
        return;
    }
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_connectLimit.stop();
        SendNextChunk();
    });
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        // Closes the connection when the last chunk was written while bytes were still buffered,
        // which SendNextChunk could not do itself.
        if (m_offset >= m_bytes.size() && m_socket->bytesToWrite() == 0
            && m_socket->state() == QAbstractSocket::ConnectedState) {
            m_socket->disconnectFromHost();
        }
    });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        // Success means every byte was handed to the socket before the peer closed; an earlier
        // close is a cut-off transfer.
        Finish(m_offset >= m_bytes.size(),
            m_offset >= m_bytes.size() ? QString() : QStringLiteral("nc: closed"));
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError && m_offset >= m_bytes.size()) {
            return; // the receiver closing after the whole file is the normal end
        }
        // Errors after connecting or after any byte went out are transfer errors; earlier ones are
        // reported as failed connects naming the host.
        if (m_socket->state() == QAbstractSocket::ConnectedState || m_offset > 0) {
            Finish(false, QStringLiteral("nc: %1").arg(m_socket->errorString()));
        } else {
            Finish(false,
                QStringLiteral("nc: can't connect to remote host (%1): %2")
                    .arg(m_host, m_socket->errorString()));
        }
    });
    // From the extender's own address, as the real one would.
    if (!m_from.isNull() && !m_socket->bind(m_from, 0)) {
        Finish(false, QStringLiteral("nc: bind: %1").arg(m_socket->errorString()));
        return;
    }
    m_connectLimit.start(kConnectLimitMs);
    m_socket->connectToHost(m_host, m_port);
}

void PicturePush::SendNextChunk()
{
    if (m_done || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    const qsizetype left = m_bytes.size() - m_offset;
    // A 10000-byte file with a chunk size of 4096 goes out as 4096, 4096, then 1808 bytes, with
    // m_chunkDelayMs between writes; a chunk size of 0 writes the whole file at once.
    const qsizetype size = m_chunkSize > 0 ? std::min<qsizetype>(m_chunkSize, left) : left;
    if (size > 0) {
        m_socket->write(m_bytes.constData() + m_offset, size);
        m_offset += size;
        m_socket->flush();
    }
    if (m_offset < m_bytes.size()) {
        m_chunkTimer.start(m_chunkDelayMs);
    } else if (m_socket->bytesToWrite() == 0) {
        m_socket->disconnectFromHost();
    }
}

void PicturePush::Finish(bool sent, const QString& error)
{
    if (m_done) {
        return;
    }
    m_done = true;
    m_chunkTimer.stop();
    m_connectLimit.stop();
    // Only a failure aborts the socket; on success it is left to finish its normal close.
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState && !sent) {
        m_socket->abort();
    }
    emit Finished(sent, error);
}
