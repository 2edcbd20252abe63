/*
 * Plays one shell connection of the simulated extender: it greets, gathers received bytes into
 * lines, answers each line in order through the server, and writes the replies in the pacing the
 * shell knobs ask for. Lines wait in a queue while a reply delay or a picture push is pending, so
 * answers keep the order in which the lines came. Knobs are read under the shared mutex each time
 * they are needed, so a test can change behaviour during a session. Closing by the peer, by Drop
 * or by the line limit marks the session record closed, aborts the pushes and schedules deletion.
 */
#include "tools/extender-sim/SimSession.h"

#include <algorithm>

#include <QMutexLocker>
#include <QTcpSocket>

#include "tools/extender-sim/PicturePush.h"
#include "tools/extender-sim/SimServer.h"
#include "tools/extender-sim/SimState.h"

namespace {

const QString kPrompt = QStringLiteral("/usr/local/bin # ");
const QString kBanner = QStringLiteral("\n\nBusyBox v1.22.1 (2019-03-05 16:20:31 CST) built-in shell (ash)\n"
                                       "Enter 'help' for a list of built-in commands.\n\n");

} // namespace

SimSession::SimSession(QTcpSocket* socket, int number, SimServer* server)
    : QObject(server)
    , m_server(server)
    , m_socket(socket)
    , m_number(number)
{
    // Owning the socket makes it go away with the session.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &SimSession::OnReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &SimSession::OnDisconnected);
    m_byteTimer.setSingleShot(false);
    connect(&m_byteTimer, &QTimer::timeout, this, &SimSession::SendNextByte);
    m_coalesceTimer.setSingleShot(true);
    connect(&m_coalesceTimer, &QTimer::timeout, this, &SimSession::SendCoalesced);
    // Polls the flood knob, so a test can start and stop a flood at any time.
    m_floodTimer.setSingleShot(false);
    connect(&m_floodTimer, &QTimer::timeout, this, &SimSession::FloodTick);
    // Polls every 10 ms until a flood sets another interval.
    m_floodTimer.start(10);
    Greet();
    // Bytes that came before readyRead was connected would otherwise wait for the next readyRead.
    if (m_socket->bytesAvailable() > 0) {
        OnReadyRead();
    }
}

SimSession::~SimSession()
{
    if (m_push) {
        m_push->disconnect(this);
        delete m_push;
    }
    // Disconnected first, so the disconnected signal that abort can emit does not reach a session
    // being destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
}

int SimSession::Number() const
{
    return m_number;
}

bool SimSession::IsOpen() const
{
    return !m_closed;
}

void SimSession::Drop()
{
    if (m_closed) {
        return;
    }
    m_socket->abort();
    // Called directly; its m_closed check makes any later call through the disconnected signal do
    // nothing.
    OnDisconnected();
}

void SimSession::Greet()
{
    bool silent = false;
    bool login = false;
    bool banner = true;
    QString host;
    {
        QMutexLocker lock(&m_server->State().Mutex);
        silent = m_server->State().Shell.Silent || m_server->State().Shell.Frozen;
        login = m_server->State().Shell.LoginPrompt;
        banner = m_server->State().Shell.Banner;
        host = m_server->State().Live.HostName;
    }
    // A silent or frozen shell sends no greeting and stays logged out.
    if (silent) {
        return;
    }
    if (login) {
        Send(host + QStringLiteral(" login: "));
    } else {
        // Without a login prompt the session counts as logged in from the start.
        m_loggedIn = true;
        Send((banner ? kBanner : QString()) + kPrompt);
    }
}

void SimSession::OnReadyRead()
{
    if (m_closed) {
        return;
    }
    const QByteArray data = m_socket->readAll();
    m_input += data;
    bool drop = false;
    {
        SimState& state = m_server->State();
        QMutexLocker lock(&state.Mutex);
        SessionRecord& record = state.Sessions[m_number];
        if (state.Shell.Record) {
            record.Received += data;
        }
        qsizetype end = 0;
        // Splits on LF and drops a CR before it, so CRLF and LF input give the same line; an
        // unfinished line stays in m_input until its end arrives. Latin-1 maps each byte to one
        // character.
        while ((end = m_input.indexOf('\n')) >= 0) {
            QByteArray line = m_input.left(end);
            m_input.remove(0, end + 1);
            if (line.endsWith('\r')) {
                line.chop(1);
            }
            const QString text = QString::fromLatin1(line);
            if (state.Shell.Record) {
                record.Lines.append(text);
            }
            m_queue.append(text);
            ++m_linesIn;
            // The limit counts lines over the whole session; lines after it in the same read are
            // never queued, and Drop closes the session before any queued line is answered.
            if (state.Shell.DropAfterLines > 0 && m_linesIn >= state.Shell.DropAfterLines) {
                drop = true;
                break;
            }
        }
    }
    if (drop) {
        Drop();
        return;
    }
    RunQueue();
}

void SimSession::RunQueue()
{
    // Stops while a push or a delay is pending; the delay's timer or OnPushFinished starts the
    // queue again.
    while (!m_closed && !m_push && !m_delaying && !m_queue.isEmpty()) {
        const QString line = m_queue.takeFirst();
        bool silent = false;
        int delay = 0;
        {
            QMutexLocker lock(&m_server->State().Mutex);
            silent = m_server->State().Shell.Silent || m_server->State().Shell.Frozen;
            delay = m_server->State().Shell.ReplyDelayMs;
            // The timing file waits for the larger delay: a ReplyDelayMs of 100 and a
            // TimingDelayMs of 2000 give 2000.
            if (line == QLatin1String("cat /sys/devices/platform/display/timing_info"))
                delay = std::max(delay, m_server->State().Shell.TimingDelayMs);
        }
        if (silent) {
            // A silent or frozen shell takes the line and drops it, so it is never answered or
            // recorded as executed.
            continue;
        }
        if (delay > 0) {
            m_delaying = true;
            // Only one delay runs at a time, so each line waits its own delay after the line
            // before it has been answered.
            QTimer::singleShot(delay, this, [this, line] {
                m_delaying = false;
                if (!m_closed) {
                    Answer(line);
                    RunQueue();
                }
            });
            return;
        }
        Answer(line);
    }
}

void SimSession::Answer(const QString& line)
{
    if (m_loggedIn) {
        RunLine(line);
    } else {
        LoginLine(line);
    }
    QMutexLocker lock(&m_server->State().Mutex);
    // A line is recorded as executed only after its reply was sent.
    if (m_server->State().Shell.Record) {
        m_server->State().Sessions[m_number].Executed.append(line);
    }
}

void SimSession::LoginLine(const QString& line)
{
    QString host;
    bool banner = true;
    {
        QMutexLocker lock(&m_server->State().Mutex);
        host = m_server->State().Live.HostName;
        banner = m_server->State().Shell.Banner;
    }
    // Surrounding whitespace is ignored for the name, while the echo repeats the line as it came.
    const QString name = line.trimmed();
    if (name == u"root") {
        m_loggedIn = true; // root has no password
        Send(line + u'\n' + (banner ? kBanner : QString()) + kPrompt);
    } else if (name.isEmpty()) {
        Send(line + u'\n' + host + QStringLiteral(" login: "));
    } else {
        Send(line + QStringLiteral("\nLogin incorrect\n") + host + QStringLiteral(" login: "));
    }
}

void SimSession::RunLine(const QString& line)
{
    const ShellReply reply = m_server->Execute(line);
    switch (reply.Action) {
    case ShellAction::None:
        // Like a terminal, the reply echoes the line, then the output, then the prompt.
        Send(line + u'\n' + reply.Output + kPrompt);
        break;
    case ShellAction::PushPicture:
        // the prompt comes back once nc has finished
        Send(line + u'\n' + reply.Output);
        StartPush(reply.PushHost, reply.PushPort);
        // m_push stays null when pushing is off or the push runs in flood mode, so the prompt is
        // sent at once.
        if (!m_push) {
            Send(kPrompt); // flooding: nc went on in the background
        }
        break;
    case ShellAction::Reboot:
        Send(line + QStringLiteral("\n\nThe system is going down NOW!\n"));
        // Reboot runs from the event loop after this call returns, so this reply is handed to Send
        // before the sessions are dropped.
        QTimer::singleShot(0, m_server, &SimServer::Reboot);
        break;
    }
}

void SimSession::StartPush(const QString& host, quint16 port)
{
    PictureKnobs knobs;
    {
        QMutexLocker lock(&m_server->State().Mutex);
        knobs = m_server->State().Picture;
    }
    if (knobs.NoPush) {
        return;
    }
    // The wait is the fixed push delay plus the pacing wait; asking for the pacing wait also
    // reserves this push's slot.
    const int delayMs = knobs.PushDelayMs + int(m_server->NextPushWait(knobs.PicturesPerSecond));
    auto* push = new PicturePush(m_server->Address(), host, port, m_server->NextPicture(), knobs.ChunkSize,
        knobs.ChunkDelayMs, delayMs, this);
    // Flood pushes run side by side, each removing and deleting itself when it finishes, while the
    // session goes on answering lines.
    if (knobs.Flood) {
        m_floodPushes.append(push);
        connect(push, &PicturePush::Finished, this, [this, push](bool sent, const QString&) {
            m_server->PictureDone(sent);
            m_floodPushes.removeAll(push);
            push->deleteLater();
        });
        push->Start();
        return;
    }
    m_push = push;
    connect(m_push, &PicturePush::Finished, this, &SimSession::OnPushFinished);
    m_push->Start();
}

void SimSession::OnPushFinished(bool sent, const QString& error)
{
    m_server->PictureDone(sent);
    if (m_push) {
        m_push->deleteLater();
        m_push = nullptr;
    }
    if (m_closed) {
        return;
    }
    // An error line comes only from a failed push with a message; otherwise only the prompt.
    Send((sent || error.isEmpty() ? QString() : error + u'\n') + kPrompt);
    // later, so a long batch does not nest
    QTimer::singleShot(0, this, &SimSession::RunQueue);
}

void SimSession::Send(const QString& text)
{
    // Text sent while silent or frozen is thrown away, not buffered.
    if (m_closed || text.isEmpty()) {
        return;
    }
    ReplySplit split = ReplySplit::Normal;
    LineEnd lineEnd = LineEnd::CrLf;
    int byteDelay = 1;
    int coalesce = 20;
    {
        QMutexLocker lock(&m_server->State().Mutex);
        const ShellKnobs& knobs = m_server->State().Shell;
        split = knobs.Split;
        lineEnd = knobs.LineEnding;
        byteDelay = knobs.ByteDelayMs;
        coalesce = knobs.CoalesceMs;
        if (knobs.Silent || knobs.Frozen) {
            return;
        }
    }
    QByteArray bytes = text.toLatin1();
    if (lineEnd == LineEnd::CrLf) {
        // Every LF becomes CRLF, including those in the interpreter's output.
        bytes.replace("\n", "\r\n");
    }
    switch (split) {
    case ReplySplit::Normal: {
        // Output buffered under another split mode is written first, so a mode change keeps the
        // byte order. Each line then gets its own write and the prompt another: "a\nb\n# " goes
        // out as "a\r\n", "b\r\n" and "# ".
        if (!m_output.isEmpty()) {
            SendPiece(m_output);
            m_output.clear();
        }
        qsizetype start = 0;
        while (start < bytes.size()) {
            const qsizetype end = bytes.indexOf('\n', start);
            const qsizetype stop = end < 0 ? bytes.size() : end + 1;
            SendPiece(bytes.mid(start, stop - start));
            start = stop;
        }
        break;
    }
    case ReplySplit::ByteByByte:
        m_output += bytes;
        // A running timer keeps its interval; new bytes join the tail of the buffer.
        if (!m_byteTimer.isActive()) {
            m_byteTimer.start(std::max(0, byteDelay));
        }
        break;
    case ReplySplit::Coalesced:
        m_output += bytes;
        // The timer is not restarted, so the window counts from the first piece buffered.
        if (!m_coalesceTimer.isActive()) {
            m_coalesceTimer.start(std::max(0, coalesce));
        }
        break;
    }
}

void SimSession::SendPiece(const QByteArray& bytes)
{
    if (m_closed) {
        return;
    }
    m_socket->write(bytes);
    m_socket->flush();
}

void SimSession::SendNextByte()
{
    // The timer stops once the buffer is empty; the next byte-by-byte Send starts it again.
    if (m_output.isEmpty() || m_closed) {
        m_byteTimer.stop();
        return;
    }
    SendPiece(m_output.left(1));
    m_output.remove(0, 1);
}

void SimSession::SendCoalesced()
{
    if (!m_output.isEmpty()) {
        SendPiece(m_output);
        m_output.clear();
    }
}

void SimSession::OnDisconnected()
{
    if (m_closed) {
        return;
    }
    // Set first, so every later call returns at once.
    m_closed = true;
    m_byteTimer.stop();
    m_coalesceTimer.stop();
    m_floodTimer.stop();
    {
        QMutexLocker lock(&m_server->State().Mutex);
        // The record keeps its received and executed lines after closing.
        m_server->State().Sessions[m_number].Open = false;
    }
    if (m_push) {
        m_push->disconnect(this);
        m_push->Abort();
        m_push->deleteLater();
        m_push = nullptr;
    }
    for (const QPointer<PicturePush>& push : std::as_const(m_floodPushes)) {
        if (push) {
            push->disconnect(this);
            push->Abort();
            push->deleteLater();
        }
    }
    m_floodPushes.clear();
    emit Closed(m_number);
    deleteLater();
}

void SimSession::FloodTick()
{
    ShellFlood flood = ShellFlood::None;
    int lineBytes = 1024;
    int intervalMs = 10;
    qint64 rate = 0;
    {
        QMutexLocker lock(&m_server->State().Mutex);
        const ShellKnobs& knobs = m_server->State().Shell;
        // A silent or frozen shell does not flood.
        flood = (knobs.Silent || knobs.Frozen) ? ShellFlood::None : knobs.Flood;
        lineBytes = std::max(knobs.FloodLineBytes, 2);
        intervalMs = std::max(knobs.FloodIntervalMs, 1);
        rate = knobs.FloodBytesPerSecond;
    }
    // The rate clock restarts whenever endless bytes are off, so a resumed flood starts a fresh
    // budget.
    if (flood != ShellFlood::EndlessBytes)
        m_floodClock.invalidate();
    if (m_closed || !m_loggedIn || flood == ShellFlood::None) {
        m_floodTimer.setInterval(10);
        return;
    }
    if (flood == ShellFlood::Lines) {
        m_floodTimer.setInterval(intervalMs);
        QByteArray line = "log line " + QByteArray::number(++m_floodLines) + ": ";
        // The text is padded or cut to lineBytes - 1 and then LF is added: 1024 gives 1023
        // characters plus LF. SendPiece writes it raw, so the line end is LF whatever LineEnding
        // says.
        line = line.leftJustified(lineBytes - 1, '.', true) + '\n';
        SendPiece(line);
        return;
    }
    // Endless bytes: keep the socket's queue topped up, never grow it without end.
    static const QByteArray chunk = QByteArray("noise 0123456789 ").repeated(64 * 1024 / 17);
    m_floodTimer.setInterval(1);
    if (!m_floodClock.isValid()) {
        m_floodClock.start();
        m_floodSent = 0;
    }
    // Each tick writes at most 8 chunks, and only while fewer than 4 chunks wait in the socket.
    for (int i = 0; i < 8 && m_socket->bytesToWrite() < 4 * chunk.size(); ++i) {
        qsizetype size = chunk.size();
        if (rate > 0) {
            // The budget is the bytes the rate allows by elapsed + 1 ms, less those already sent:
            // at 10000 bytes per second, 99 ms elapsed and 800 sent, 200 bytes go now.
            size = std::min<qint64>(size, rate * (m_floodClock.elapsed() + 1) / 1000 - m_floodSent);
            if (size <= 0)
                break;
        }
        SendPiece(chunk.first(size));
        m_floodSent += size;
    }
}
