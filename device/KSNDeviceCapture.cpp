#include "device/KSNDeviceCapture.h"

#include <algorithm>
#include <utility>

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include "device/CaptureControl.h"
#include "device/DeviceContext.h"
#include "device/DeviceErrorSink.h"
#include "device/GrabLoop.h"
#include "device/PictureListener.h"
#include "device/picture/BmpDecoder.h"
#include "device/picture/CaptureImageReceiver.h"
#include "device/picture/CaptureSockets.h"
#include "device/session/ShellLine.h"
#include "device/session/TCPSocketPlus.h"

namespace {

constexpr int PairsPerBatch = 100;
// What is asked of an extender whose pushes brought nothing.
constexpr int ProbePairs = 1;

} // namespace

KSNDeviceCapture::KSNDeviceCapture(DeviceContext& context, ShellLine& line, QObject* parent)
    : DevicePart(context, parent)
    , m_line(line)
{
    m_auxSocket = new TCPSocketPlus(this);
    // Nothing on the grab session is read, but the shell answers every line:
    // dropped as it comes, or it piles up for as long as the wall runs.
    // What it says still shows that the extender answers.
    connect(m_auxSocket, &TCPSocketPlus::DataAvailable, this, [this](TCPSocketPlus* socket) {
        m_answeredInSilence = true;
        socket->Purge();
    });
    connect(m_auxSocket, &TCPSocketPlus::Connected, this, &KSNDeviceCapture::AuxSocket_Connected);

    m_listener = new PictureListener(
        m_context,
        [this] {
            return PictureListener::Place { m_line.MyNIC() ? QHostAddress(m_line.MyNIC()->IPAddress)
                                                           : QHostAddress(QHostAddress::AnyIPv4),
                m_line.PicturePeers() };
        },
        this);
    connect(m_listener, &PictureListener::PicturesArrived, this, &KSNDeviceCapture::DrainPictures);
    connect(m_listener, &PictureListener::ListenFailed, this, &KSNDeviceCapture::PictureListenFailed);
    m_captureCallTimer = MakeTimer(0, true);
    connect(m_captureCallTimer, &QTimer::timeout, this, &KSNDeviceCapture::CaptureImageMethod);
    m_highResTimer = MakeTimer(0, true);
    connect(m_highResTimer, &QTimer::timeout, this, [this] {
        if (!m_highResPending)
            return;
        m_highResPending = false;
        m_highResWriteTimer->stop();
        m_listener->Stop();
        emit HighResGrabFailed(
            QStringLiteral("No full resolution picture came from %1 (%2) within %3 seconds.")
                .arg(m_context.Name, m_context.Parameters.IPAddress)
                .arg(m_context.Timings.HighResGrabMs / 1000.0));
    });
    m_highResWriteTimer = MakeTimer(0, true);
    connect(m_highResWriteTimer, &QTimer::timeout, this, [this] {
        for (const QString& line : m_highResLines.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            m_line.Write(line);
    });
    ApplySessionTimings();
    auto makeTimer = [this](auto action) {
        QTimer* timer = MakeTimer(0, true);
        connect(timer, &QTimer::timeout, this, action);
        return timer;
    };
    m_grabReconnectTimer = makeTimer(&KSNDeviceCapture::ReconnectGrabSession);
    m_pictureWatchdog = makeTimer(&KSNDeviceCapture::PictureWatchdogAction);
    // Pushes that never connect would leave the batch owed for good.
    m_batchIdleTimer = makeTimer([this] {
        if (m_pairsOutstanding <= 0 || !GrabSessionUp() || m_captureImageReceivers.isEmpty())
            return;
        // Pictures read but not yet handed over came in time.
        DrainPictures();
        if (m_batchIdleTimer->isActive() || m_pairsOutstanding <= 0)
            return;
        // More pairs written behind a picture on its way would only pile up in
        // the extender's shell.
        if (PictureOnItsWay(m_pictureBytesAtBatch)) {
            ArmBatchIdle();
            return;
        }
        m_pairsOutstanding = 0;
        ++m_batchWriteOffs;
        m_captureCallTimer->start();
    });

    // A grab session that fails to connect, is dropped or stops answering
    // comes back on its own; the tile would stay black otherwise.
    connect(m_auxSocket, &TCPSocketPlus::Error, this, &KSNDeviceCapture::GrabSessionLost);
    connect(m_auxSocket, &TCPSocketPlus::ConnectTimeOut, this, [this](TCPSocketPlus*) {
        // On a busy event loop the time-out can come before the news that the
        // connect has completed: that session is kept, or the extender holds
        // one it never hears from again and the next one is a stranger.
        if (!m_auxSocket->SockConnected() && !CaptureSockets::ConnectCompleted(*m_auxSocket))
            GrabSessionLost();
    });
}

void KSNDeviceCapture::ShellSessionEnded()
{
    // What the pictures were like then says nothing of the next session's.
    SetGrabSessionUp(false);
    SetPicturesUnreadable(QString());
}

KSNDeviceCapture::~KSNDeviceCapture()
{
    // Sockets and timers are children; their pending calls die with them.
    m_auxSocket->disconnect(this);
    // The listener, a child, closes its socket as it goes.
}

void KSNDeviceCapture::ApplySessionTimings()
{
    const DeviceTimings& timings = m_context.Timings;
    m_auxSocket->SetConnectTimeoutMs(timings.ConnectTimeoutMs);
    m_auxSocket->SetWatchdogMs(timings.WatchdogMs);
    m_auxSocket->SetKeepAlive(
        { timings.KeepAliveIdleS, timings.KeepAliveIntervalS, timings.KeepAliveProbes });
    m_highResTimer->setInterval(timings.HighResGrabMs);
    m_highResWriteTimer->setInterval(timings.HighResWriteDelayMs);
}

void KSNDeviceCapture::CloseOwnWork()
{
    m_listener->Stop();
    m_auxSocket->DeInitialize();
    m_auxSocket->SetResetOnLostConnect(false);
    m_auxSocket->Close();
}

void KSNDeviceCapture::DropGrabSession()
{
    m_auxSocket->SetSockConnected(false);
    m_auxSocket->Close();
}

bool KSNDeviceCapture::ShellUp() const
{
    return m_line.Connected1().value_or(false);
}

bool KSNDeviceCapture::ShellAnswers() const
{
    return ShellUp() && m_line.ShellAnswered();
}

void KSNDeviceCapture::CancelCaptureImageMethod()
{
    m_captureCallTimer->stop();
}

void KSNDeviceCapture::AddPictureReceiver(CaptureImageReceiver* receiver)
{
    if (!receiver || m_context.Closed.load())
        return;
    if (m_captureImageReceivers.contains(receiver)) {
        // A tile that asks again after a new load: its capture went with the
        // old shell session and nothing else brings it back.
        if (ShellAnswers() && GrabSessionClosed() && !m_highResPending)
            InitializeCapture(true);
        return;
    }
    m_captureImageReceivers.append(receiver);
    if (ShellAnswers())
        InitializeCapture(false);
}

// The one place where the capture ends because nobody watches any more.
void KSNDeviceCapture::RemovePictureReceiver(CaptureImageReceiver* receiver)
{
    if (!m_captureImageReceivers.removeOne(receiver))
        return;
    if (m_captureImageReceivers.isEmpty())
        StopCapture();
}

void KSNDeviceCapture::RestartCapture()
{
    if (m_context.Closed.load())
        return;
    InitializeCapture(true);
}

void KSNDeviceCapture::StopCapture()
{
    m_pictureWatchdog->stop();
    m_pictureSilences = 0;
    SetPicturesUnreadable(QString());
    m_batchIdleTimer->stop();
    CancelCaptureImageMethod();
    m_listener->Stop();
}

void KSNDeviceCapture::SetPreviewSize(const QSize& size)
{
    m_listener->SetTileSize(size);
}

QHostAddress KSNDeviceCapture::PictureListenerAddress() const
{
    return m_listener->Address();
}

quint16 KSNDeviceCapture::PictureListenerPort() const
{
    return m_listener->Port();
}

bool KSNDeviceCapture::GrabSessionUp() const
{
    return m_auxSocket && m_auxSocket->SockConnected();
}

bool KSNDeviceCapture::GrabSessionClosed() const
{
    return !m_auxSocket || m_auxSocket->state() == QAbstractSocket::UnconnectedState;
}

qint64 KSNDeviceCapture::GrabSessionUnreadBytes() const
{
    return m_auxSocket ? m_auxSocket->bytesAvailable() : 0;
}

void KSNDeviceCapture::SetGrabSessionUp(bool up)
{
    if (!up)
        m_pictureWatchdog->stop();
    if (m_grabSessionReported == up)
        return;
    m_grabSessionReported = up;
    emit GrabSessionChanged(up);
}

void KSNDeviceCapture::GrabSessionLost()
{
    if (!m_context.Closed.load()) {
        // A time-out has no text of its own; a failed bind or connect has.
        const QString error = m_auxSocket->LastErrorText();
        const QString reason = error.isEmpty()
            ? QStringLiteral("no answer within %1 s").arg(m_context.Timings.ConnectTimeoutMs / 1000.0)
            : error;
        if (m_grabSessionReported)
            m_grabLog.Dropped(GrabLogName(), reason);
        else
            m_grabLog.Failed(GrabLogName(), reason);
    }
    m_auxSocket->SetSockConnected(false);
    m_auxSocket->Close();
    SetGrabSessionUp(false);
    if (m_context.Closed.load() || m_captureImageReceivers.isEmpty() || !ShellAnswers())
        return;
    // 3 s, then the main session's ladder.
    m_grabReconnectPeriod = m_grabReconnectPeriod <= 0
        ? m_context.Timings.FirstReconnectMs
        : m_context.Timings.NextReconnectPeriod(m_grabReconnectPeriod);
    m_grabReconnectTimer->start(m_grabReconnectPeriod);
}

void KSNDeviceCapture::ReconnectGrabSession()
{
    if (m_context.Closed.load() || m_highResPending || m_captureImageReceivers.isEmpty() || !ShellAnswers())
        return;
    if (m_auxSocket->state() == QAbstractSocket::UnconnectedState)
        InitializeCapture(true);
}

// A picture stream that stops is restarted as often as it takes while the
// extender answers. A frozen one keeps its connections half-open and answers
// nothing: a silence in which neither session heard from it counts as a lost
// shell session, so the reconnect ladder takes over.
void KSNDeviceCapture::PictureWatchdogAction()
{
    const auto watching = [this] {
        return !m_context.Closed.load() && !m_highResPending && !m_captureImageReceivers.isEmpty()
            && GrabSessionUp();
    };
    if (!watching())
        return;
    // Pictures read but not yet handed over (a busy application thread) came
    // in time; taking them restarts the watchdog.
    DrainPictures();
    if (m_pictureWatchdog->isActive() || !watching())
        return;
    // Closing the listener under a picture on its way would only throw it
    // away and ask again. Connections that ended without a picture are silence.
    if (PictureOnItsWay(m_pictureBytesAtWatch)) {
        m_answeredInSilence = true;
        m_pictureWatchdog->start(m_context.Capture.PictureWatchdogMs);
        return;
    }
    const int shellArrivals = (m_arrivalsHandled ? m_arrivalsHandled() : 0);
    if (m_pictureSilences > 0 && !m_answeredInSilence && shellArrivals == m_shellArrivalsAtSilence) {
        m_pictureSilences = 0;
        // The session's loss is logged with this reason.
        if (ShellUp())
            m_line.ResetShellSession(QStringLiteral("no picture and no answer within %1 s")
                                         .arg(m_context.Capture.PictureWatchdogMs / 1000.0));
        return;
    }
    // Said once for a silence, however many restarts it takes.
    if (m_pictureSilences++ == 0)
        qWarning().noquote() << "No picture for" << m_context.Capture.PictureWatchdogMs << "ms from"
                             << m_context.Name << m_context.Parameters.IPAddress
                             << "- restarting the capture";
    m_answeredInSilence = false;
    m_shellArrivalsAtSilence = shellArrivals;
    ResetCapture();
}

void KSNDeviceCapture::SetPicturesUnreadable(const QString& reason)
{
    if (reason == m_picturesUnreadable)
        return;
    m_picturesUnreadable = reason;
    emit PicturesUnreadable(reason);
}

void KSNDeviceCapture::InitializeCapture(bool force)
{
    // A tile that joins a running capture does not restart it.
    if (m_captureImageReceivers.count() > 1 && !force)
        return;
    if (!m_auxSocket)
        return;

    m_listener->Open();

    // The second session is opened once; a call while it is open or opening
    // leaves it alone.
    if (m_auxSocket->state() == QAbstractSocket::UnconnectedState) {
        m_auxSocket->SetAddress(m_line.ShellAddress());
        m_auxSocket->SetPort(m_context.Timings.ShellPort);
        m_auxSocket->SetLocalAddressToBind(m_line.MyNIC() ? m_line.MyNIC()->IPAddress : QString());
        m_auxSocket->SetConnectTimeoutMs(m_context.Timings.ConnectTimeoutMs);
        m_auxSocket->Connect();
    }
}

void KSNDeviceCapture::GrabHighResImage()
{
    if (m_context.Closed.load() || m_highResPending)
        return;
    // The live grab stops: no further batch, its pictures drained, its session closed.
    CancelCaptureImageMethod();
    m_listener->Stop();
    if (m_auxSocket)
        m_auxSocket->Close();
    SetGrabSessionUp(false);
    m_highResPending = true;
    m_highResTimer->start();
    GrabPicture(1920, true);
}

void KSNDeviceCapture::EndHighResGrab()
{
    if (!m_highResPending)
        return;
    m_highResPending = false;
    m_highResTimer->stop();
    m_highResWriteTimer->stop();
    qInfo().noquote() << "Full resolution grab of" << m_context.Name << m_context.Parameters.IPAddress
                      << "given up: the capture was reset";
}

// The address the extender must reach: the listener's own, or, when it listens
// on every adapter, the one the session that carries the grab line runs over.
QHostAddress KSNDeviceCapture::PictureReturnAddress(const QHostAddress& sessionLocal) const
{
    const QHostAddress address = PictureListenerAddress();
    if (!address.isNull() && address != QHostAddress(QHostAddress::AnyIPv4)
        && address != QHostAddress(QHostAddress::Any))
        return address;
    return sessionLocal;
}

void KSNDeviceCapture::GrabPicture(int width, bool fullResolution)
{
    m_highResWidth = width;
    m_listener->Open();
    const QHostAddress address = PictureReturnAddress(QHostAddress(m_line.ShellLocalAddress()));
    m_highResLines = QStringLiteral("echo %1 %2 > /dev/videoip\ncat /dev/videoip | nc %3 %4\n")
                         .arg(width)
                         .arg(fullResolution ? QStringLiteral("0") : QStringLiteral("1"))
                         .arg(address.toString())
                         .arg(PictureListenerPort());
    // The listener gets a head start on a timer, not a sleep.
    m_highResWriteTimer->start();
}

QString KSNDeviceCapture::GrabLogName() const
{
    return m_context.Name + QLatin1Char(' ') + m_context.Parameters.IPAddress
        + QStringLiteral(" (picture grab session)");
}

void KSNDeviceCapture::AuxSocket_Connected()
{
    m_grabLog.Connected(GrabLogName());
    // A new session: whatever the last one still owed died with it. One
    // that replaces a silent session asks for a single pair too: a hundred
    // processes on the extender at every restart is what the probes spare.
    m_pairsOutstanding = 0;
    m_imagePulls = 0;
    m_grabReconnectPeriod = 0;
    m_grabReconnectTimer->stop();
    m_pictureBytesAtWatch = m_listener->BytesRead();
    m_pictureWatchdog->start(m_context.Capture.PictureWatchdogMs);
    m_captureCallTimer->start();
    SetGrabSessionUp(true);
}

void KSNDeviceCapture::CaptureImageMethod()
{
    // The full-resolution grab has the listener to itself.
    if (m_highResPending)
        return;
    if (m_auxSocket && m_auxSocket->SockConnected() && PictureListening()) {
        const QHostAddress address = PictureReturnAddress(m_auxSocket->localAddress());
        const QByteArray grab = "echo " + QByteArray::number(m_grabResolution) + " 1 > /dev/videoip\n";
        const QByteArray pipe = "cat /dev/videoip | nc " + address.toString().toLatin1() + ' '
            + QByteArray::number(PictureListenerPort()) + '\n';
        // Each pair is a process on the extender: while its pushes bring
        // nothing, one pair at a time asks whether it sends again, and its
        // first picture brings a whole batch.
        const int pairs = m_batchWriteOffs > 0 ? ProbePairs : PairsPerBatch;
        QByteArray batch;
        batch.reserve((grab.size() + pipe.size()) * pairs);
        for (int i = 0; i < pairs; ++i)
            batch += grab + pipe;
        m_grabCommandBytes += batch.size();
        m_pairsOutstanding += pairs;
        m_imagePulls = 0;
        ArmBatchIdle();
        m_auxSocket->Write(batch);
    }
    if (m_auxSocket && m_auxSocket->SockConnected() && !m_captureImageReceivers.isEmpty())
        return;
    CancelCaptureImageMethod();
    m_listener->Stop();
}

void KSNDeviceCapture::DrainPictures()
{
    if (m_context.Closed.load() || !m_listener->Mailbox())
        return;
    const PictureListener::Arrivals arrivals = m_listener->Take();
    // The watchdog counts bytes from the newest picture on.
    if (!arrivals.Pictures.isEmpty())
        m_pictureBytesAtWatch = m_listener->BytesRead();
    // Kept alive while pictures go out: a receiver may stop the capture.
    const std::shared_ptr<PictureReceiver::Mailbox> mailbox = m_listener->Mailbox();
    for (const PictureReceiver::Mailbox::Entry& entry : arrivals.Pictures) {
        if (m_context.Closed.load() || m_listener->Mailbox() != mailbox)
            return; // stopped meanwhile: the rest is not delivered
        bool batchFirst = false;
        for (int i = 0; i < entry.connections; ++i) {
            const bool batchWasDue = m_captureCallTimer->isActive();
            CountPictureConnection();
            batchFirst = batchFirst || (!batchWasDue && m_captureCallTimer->isActive());
        }
        // A late picture while the shell session is down is no recovery: the
        // silence ends with the first picture of a session that is up.
        if (ShellUp() && std::exchange(m_pictureSilences, 0) > 0)
            qInfo().noquote() << "Pictures from" << m_context.Name << m_context.Parameters.IPAddress
                              << "again";
        if (GrabSessionUp())
            m_pictureWatchdog->start(m_context.Capture.PictureWatchdogMs);
        // A batch scheduled along with this picture goes out ahead of its delivery.
        if (batchFirst && m_captureCallTimer->isActive()) {
            m_captureCallTimer->stop();
            CaptureImageMethod();
        }
        PicProcessMethod(entry.picture, entry.fitted);
    }
    if (m_context.Closed.load() || m_listener->Mailbox() != mailbox)
        return;
    // The newest connection decides: a picture read clears the reason, one
    // that could not be read gives it.
    if (!arrivals.Pictures.isEmpty() || !arrivals.Unreadable.isEmpty())
        SetPicturesUnreadable(arrivals.Unreadable);
    for (int i = 0; i < arrivals.Connections; ++i)
        CountPictureConnection();
}

void KSNDeviceCapture::CountPictureConnection()
{
    // Each pair of a batch brings one connection; a bad or dropped one used its
    // pair up too, so it counts, or a few bad pictures would starve the next
    // batch. The next batch goes out when only the last pair is left, which
    // keeps the extender busy without ever owing more than one batch.
    ++m_imagePulls;
    // The extender pushes again: back to the normal pace.
    m_batchWriteOffs = 0;
    if (m_pairsOutstanding <= 0)
        return;
    ArmBatchIdle();
    // A probe's one pair is its last one too.
    if (--m_pairsOutstanding <= 1)
        m_captureCallTimer->start();
}

bool KSNDeviceCapture::PictureOnItsWay(qint64& bytesMark) const
{
    // Still arriving, however slowly: no silence.
    const qint64 bytesRead = m_listener->BytesRead();
    if (bytesRead == bytesMark || !m_listener->Reading())
        return false;
    bytesMark = bytesRead;
    return true;
}

void KSNDeviceCapture::ArmBatchIdle()
{
    m_pictureBytesAtBatch = m_listener->BytesRead();
    m_batchIdleTimer->start(m_context.Capture.BatchIdleMs);
}

void KSNDeviceCapture::PicProcessMethod(const QImage& picture, const QImage& fitted)
{
    if (m_captureImageReceivers.isEmpty()) {
        CancelCaptureImageMethod();
        m_listener->Stop();
        return;
    }
    // A snapshot: a receiver may remove itself while it is being served.
    const QList<CaptureImageReceiver*> receivers = m_captureImageReceivers;
    for (CaptureImageReceiver* receiver : receivers) {
        if (!m_captureImageReceivers.contains(receiver))
            continue;
        try {
            receiver->ProcessFittedCapture(picture, fitted);
        } catch (...) {
            DeviceErrorSink::Report(std::current_exception(), "ProcessImageCapture");
        }
    }
    emit ScreenGrabComplete(picture);
    // A picture at the live grab's width is a leftover of that grab still on
    // its way, not the one asked for.
    if (m_highResPending && !(picture.width() == m_grabResolution && picture.width() != m_highResWidth)) {
        // One grab hands out one picture, after the delivery has returned.
        m_highResPending = false;
        m_highResTimer->stop();
        QTimer::singleShot(0, this, [this, picture] { emit HighResPictureReady(picture); });
    }
}

void KSNDeviceCapture::ResetCapture()
{
    if (m_context.Closed.load())
        return;
    EndHighResGrab();
    m_captureImage = QImage();
    m_listener->Stop();
    if (m_auxSocket)
        m_auxSocket->Close();
    SetGrabSessionUp(false);
    if (ShellAnswers())
        InitializeCapture(true);
}

void KSNDeviceCapture::SendGrabPass(int width, int divisor)
{
    // A pass whose predecessor has not left yet is skipped, so a short period
    // cannot pile lines up in the socket.
    if (!m_auxSocket || !m_auxSocket->SockConnected() || m_auxSocket->bytesToWrite() != 0)
        return;
    const QHostAddress address = PictureReturnAddress(m_auxSocket->localAddress());
    const QByteArray lines = GrabLoop::GrabLine(GrabLoop::WidthText(width, divisor))
        + GrabLoop::PipeLine(address.toString(), PictureListenerPort());
    m_grabCommandBytes += lines.size();
    m_auxSocket->Write(lines);
}
