/*
 * Pushes a byte buffer to a TCP listener. Start makes the socket and connects through ConnectLoop.
 * Connected either retries (RetryUntilLimit, within the limit) or writes the data. AllWritten
 * half-closes the write side and waits for the peer to close, or for m_closeWait, either of which
 * counts as Sent. m_running lets Finish report only once. Abort tears the socket down without
 * signalling.
 */
#include "device/SplashImageUpload.h"

#include <QRegularExpression>

#include <sys/socket.h>

#include "device/session/TCPSocketPlus.h"

SplashImageUpload::SplashImageUpload(
    const QString& address, QByteArray data, Mode mode, const UploadTimings& timings, QObject* parent)
    : QObject(parent)
    , m_address(address)
    , m_data(std::move(data))
    , m_mode(mode)
    , m_timings(timings)
{
    m_closeWait.setSingleShot(true);
    // If the close wait runs out, the data was already written and half-closed, so the push counts
    // as sent.
    connect(&m_closeWait, &QTimer::timeout, this, [this] { Finish(Sent); });
}

SplashImageUpload::~SplashImageUpload()
{
    Abort();
}

bool SplashImageUpload::IsPlainFileName(const QString& name)
{
    // The first character excludes '.', so "." and ".." never match. '/' is not allowed anywhere.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    return name.size() <= MaxFileNameLength && plain.match(name).hasMatch();
}

bool SplashImageUpload::IsPictureNumber(const QString& number)
{
    // The * lets the empty number match.
    static const QRegularExpression digits(QStringLiteral("^[0-9]*$"));
    return number.size() <= MaxPictureNumberDigits && digits.match(number).hasMatch();
}

void SplashImageUpload::Start()
{
    // A Start while running is ignored.
    if (m_running)
        return;
    m_running = true;
    m_socket = new TCPSocketPlus(this);
    m_socket->SetAddress(m_address);
    m_socket->SetPort(m_port);
    // The listener never answers: a no-reply watchdog would cut a long push.
    m_socket->SetResetOnLostConnect(false);
    if (m_mode == Mode::GiveUpAfterOneLoop)
        m_socket->SetupUpdateTimer(m_data.size());
    m_socket->SetSendProgressHandler([this](TCPSocketPlus*, qint64 sent, qint64 left) {
        emit Progress(sent, left);
        return false;
    });
    connect(m_socket, &TCPSocketPlus::SendComplete, this, [this] { AllWritten(); });
    connect(m_socket, &TCPSocketPlus::Error, this, [this] { SocketError(); });
    m_clock.start();
    Connect();
}

void SplashImageUpload::Connect()
{
    m_socket->ConnectLoop([this](bool connected) { Connected(connected); }, m_timings.SplashConnectPollMs,
        m_timings.SplashConnectPauseMs);
}

void SplashImageUpload::Connected(bool connected)
{
    if (!connected) {
        // The limit counts from Start, across all connect loops.
        if (m_mode == Mode::RetryUntilLimit && m_clock.elapsed() < m_timings.SplashConnectLimitMs)
            Connect();
        else
            Finish(NoConnection);
        return;
    }
    m_writing = true;
    // Empty data skips the write and goes straight to the half-close.
    if (m_data.isEmpty()) {
        AllWritten();
        return;
    }
    m_socket->Write(m_data);
}

void SplashImageUpload::AllWritten()
{
    // This ignores SendComplete before the connection is writing, and any repeat after the
    // half-close.
    if (!m_writing || m_halfClosed)
        return;
    m_halfClosed = true;
    // Our end of the stream ends the listener's input; it closes once it has
    // stored everything. A socket the peer already dropped refuses this.
    if (::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR) != 0) {
        Finish(SendFailed);
        return;
    }
    // If the peer is already gone but shutdown succeeded, the data went out.
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        Finish(Sent);
        return;
    }
    m_closeWait.start(m_timings.SplashCloseWaitMs);
}

void SplashImageUpload::SocketError()
{
    if (!m_writing)
        return; // a refused try; the connect loop carries on
    // After our half-close the listener's close is the expected end.
    Finish(m_halfClosed ? Sent : SendFailed);
}

void SplashImageUpload::Finish(int result)
{
    // Once Finish or Abort has run, later timer or socket events report nothing.
    if (!m_running)
        return;
    Abort();
    emit Finished(result);
}

void SplashImageUpload::Abort()
{
    m_running = false;
    m_closeWait.stop();
    if (m_socket) {
        TCPSocketPlus* socket = m_socket;
        m_socket = nullptr;
        // Disconnecting first keeps signals raised while closing from reaching this object.
        // deleteLater covers being called from one of the socket's own signals.
        socket->disconnect(this);
        socket->SetSendProgressHandler(nullptr);
        socket->Close();
        socket->deleteLater();
    }
}
