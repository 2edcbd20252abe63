/*
 * Simulates the extender's upload side on the simulator's thread. One part is an optional HTTP
 * server that takes firmware POSTs and serves an update progress page; the other is a
 * one-connection "nc" listener on port 5000 that a shell line starts. Knobs are copied from the
 * shared UploadState under its mutex each time a decision is made, so a change from the driving
 * thread applies from the next request or data chunk onward. Every post and listener run is
 * appended to that state, and its bytes are written into the state's temporary folder. HTTP
 * requests are parsed piece by piece in a per-thread table keyed by socket.
 */
#include "tools/extender-sim/UploadServer.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

const QByteArray kUploadPath = "/cgi-bin/astfwup.cgi";
// Only a whole trimmed line matches, and the name is any run of non-space characters.
const QRegularExpression kNcLine(QStringLiteral("^nc -l -p 5000 > /share/(\\S+)$"));

QByteArray ReasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    case 411:
        return "Length Required";
    default:
        return "Internal Server Error";
    }
}

// Keeps the file inside share/: "a/b" is refused for its slash, and ".." or ".hidden" is refused
// for its leading dot.
bool IsPlainName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(u'.') && !name.contains(u'/');
}

// A request being read: its head, then Content-Length bytes of body.
struct Pending
{
    QByteArray Buffer;
    bool HeadDone = false;
    QByteArray Method;
    QByteArray Path;
    QByteArray ContentType;
    qint64 Length = -1;
};

QHash<QTcpSocket*, Pending>& Requests()
{
    // There is one table per thread, shared by every UploadServer on that thread, so entries are
    // keyed by the socket pointer itself.
    static thread_local QHash<QTcpSocket*, Pending> requests;
    return requests;
}

} // namespace

UploadServer::UploadServer(QHostAddress address, std::shared_ptr<UploadState> state, QObject* parent)
    : QObject(parent)
    , m_address(std::move(address))
    , m_state(std::move(state))
{
}

UploadServer::~UploadServer()
{
    Stop();
}

bool UploadServer::Start(QString* error)
{
    // Calling Stop first lets a restart drop the old servers and connections and then listen again
    // with the current knobs.
    Stop();
    UploadKnobs knobs;
    {
        QMutexLocker lock(&m_state->Mutex);
        knobs = m_state->Knobs;
    }
    // A disabled web server counts as started, and nothing listens.
    if (!knobs.HttpEnabled)
        return true;
    m_http = new QTcpServer(this);
    if (!m_http->listen(m_address, knobs.HttpPort)) {
        if (error)
            *error = QStringLiteral("%1:%2: %3")
                         .arg(m_address.toString())
                         .arg(knobs.HttpPort)
                         .arg(m_http->errorString());
        delete m_http;
        m_http = nullptr;
        return false;
    }
    connect(m_http, &QTcpServer::newConnection, this, &UploadServer::OnHttpConnection);
    return true;
}

void UploadServer::Stop()
{
    if (m_http) {
        // The table entries for these connections are removed before the server and its child
        // sockets are deleted, so the table keeps no pointers to deleted sockets.
        for (QTcpSocket* socket : m_http->findChildren<QTcpSocket*>())
            Requests().remove(socket);
        delete m_http; // its connections are its children
        m_http = nullptr;
    }
    if (m_listenSocket) {
        // Disconnecting first stops the socket's lambdas from running EndListen during abort, so a
        // stop records no listener run.
        m_listenSocket->disconnect(this);
        m_listenSocket->abort();
        delete m_listenSocket.data();
    }
    delete m_listener;
    m_listener = nullptr;
}

std::optional<ShellReply> UploadServer::Execute(const QString& line)
{
    const auto match = kNcLine.match(line.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    ShellReply reply;
    const QString name = match.captured(1);
    if (!IsPlainName(name)) {
        // A refused name gives a shell-style error and starts no listener.
        reply.Output = QStringLiteral("-sh: can't create /share/%1: No such file or directory\n").arg(name);
        return reply;
    }
    StartListener(name);
    return reply;
}

void UploadServer::StartListener(const QString& name)
{
    // A new nc line replaces any running listener and its connection, and the old run is not
    // recorded.
    if (m_listenSocket) {
        m_listenSocket->disconnect(this);
        m_listenSocket->abort();
        m_listenSocket->deleteLater();
    }
    delete m_listener;
    m_listenName = name;
    m_listenBytes.clear();
    m_listener = new QTcpServer(this);
    // If port 5000 can't be taken there is only a warning; the shell reply stays empty.
    if (!m_listener->listen(m_address, 5000)) {
        qWarning("extender-sim %s: nc: %s", qPrintable(m_address.toString()),
            qPrintable(m_listener->errorString()));
        delete m_listener;
        m_listener = nullptr;
        return;
    }
    connect(m_listener, &QTcpServer::newConnection, this, &UploadServer::OnListenerConnection);
}

void UploadServer::OnListenerConnection()
{
    QTcpSocket* socket = m_listener->nextPendingConnection();
    if (!socket)
        return;
    // nc serves one connection, then ends. The connection is ours, not the
    // listener's, so ending the listener never deletes it under its own signal.
    m_listener->close();
    socket->setParent(this);
    m_listenSocket = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // The limit is read again for each chunk. With a limit of 100 and chunks of 60 and 60, the
        // buffer reaches 120, is cut to 100 and the run ends as dropped.
        m_listenBytes += socket->readAll();
        qint64 limit = -1;
        {
            QMutexLocker lock(&m_state->Mutex);
            limit = m_state->Knobs.ListenerCloseAfter;
        }
        if (limit >= 0 && m_listenBytes.size() >= limit) {
            m_listenBytes.truncate(limit);
            EndListen(true);
        }
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] { EndListen(false); });
}

void UploadServer::EndListen(bool dropped)
{
    // Whichever comes first, the limit or the disconnect, ends the run; the null check makes any
    // later call do nothing.
    if (!m_listenSocket)
        return;
    QTcpSocket* socket = m_listenSocket;
    m_listenSocket = nullptr;
    // A run that ends normally takes what is still unread, while a dropped run keeps only the
    // bytes cut to the limit.
    if (!dropped)
        m_listenBytes += socket->readAll();
    socket->disconnect(this);
    if (dropped)
        socket->abort();
    else
        socket->close();
    socket->deleteLater();
    if (m_listener)
        m_listener->deleteLater();
    m_listener = nullptr;

    // The file write and the record happen under one lock, so the driving thread sees both
    // together; the record is appended even if the file can't be opened.
    QMutexLocker lock(&m_state->Mutex);
    const QString folder = m_state->Folder.filePath(QStringLiteral("share"));
    QDir().mkpath(folder);
    QFile file(folder + u'/' + m_listenName);
    if (file.open(QIODevice::WriteOnly))
        file.write(m_listenBytes);
    m_state->Listened.append({ m_listenName, m_listenBytes, dropped });
}

void UploadServer::OnHttpConnection()
{
    // Takes every pending connection on each signal; the sockets stay children of m_http.
    while (QTcpSocket* socket = m_http->nextPendingConnection()) {
        Requests().insert(socket, Pending {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnHttpData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [socket] {
            Requests().remove(socket);
            socket->deleteLater();
        });
    }
}

void UploadServer::OnHttpData(QTcpSocket* socket)
{
    auto it = Requests().find(socket);
    if (it == Requests().end())
        return;
    Pending& request = it.value();
    request.Buffer += socket->readAll();
    UploadKnobs knobs;
    {
        QMutexLocker lock(&m_state->Mutex);
        knobs = m_state->Knobs;
    }
    if (!request.HeadDone) {
        // The head is parsed only once the blank line that ends it has arrived; until then data
        // just piles up in Buffer.
        const int end = request.Buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = request.Buffer.left(end).split('\n');
        request.Buffer.remove(0, end + 4);
        request.HeadDone = true;
        // For example, "POST /cgi-bin/astfwup.cgi HTTP/1.1" gives Method POST and that path.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.Method = first.value(0);
        request.Path = first.value(1);
        bool expectContinue = false;
        for (const QByteArray& raw : lines.mid(1)) {
            const int colon = raw.indexOf(':');
            // Header names are matched without regard to case, and each line is trimmed, so both
            // CRLF and bare LF heads parse.
            const QByteArray key = raw.left(colon).trimmed().toLower();
            const QByteArray value = raw.mid(colon + 1).trimmed();
            if (key == "content-length")
                request.Length = value.toLongLong();
            else if (key == "content-type")
                request.ContentType = value;
            else if (key == "expect" && value.toLower() == "100-continue")
                expectContinue = true;
        }
        // The Reset fault aborts right after the head and before any 100 Continue, so the client
        // sees the connection reset mid-upload.
        if (request.Method == "POST" && knobs.Fault == HttpFault::Reset) {
            Requests().remove(socket);
            socket->abort();
            return;
        }
        // A POST without Content-Length gets 411; other methods need none.
        if (request.Method == "POST" && request.Length < 0) {
            Answer(socket, 411, {});
            return;
        }
        // Clients that wait for this interim reply send their body only after it.
        if (expectContinue)
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    // A non-POST request is answered as soon as its head is complete, and any body is ignored. The
    // upload path, including any query after it, and "/" get the progress page; any other path
    // gets an empty 404.
    if (request.Method != "POST") {
        Answer(socket, request.Path.startsWith(kUploadPath) || request.Path == "/" ? 200 : 404,
            request.Path.startsWith(kUploadPath) || request.Path == "/" ? ProgressPage(knobs) : QByteArray());
        return;
    }
    // The POST waits for Content-Length bytes, and any bytes beyond that are left out of the body.
    if (request.Buffer.size() < request.Length)
        return;
    FirmwarePost post;
    post.Method = QString::fromLatin1(request.Method);
    post.Path = QString::fromLatin1(request.Path);
    post.ContentType = request.ContentType;
    post.Body = request.Buffer.left(request.Length);
    // The result is not checked, so a body that is not multipart is still recorded, with empty
    // file fields.
    ParseForm(post.ContentType, post.Body, &post);
    {
        QMutexLocker lock(&m_state->Mutex);
        m_state->Posts.append(post);
        if (!post.FileName.isEmpty()) {
            const QString folder = m_state->Folder.filePath(QStringLiteral("firmware"));
            QDir().mkpath(folder);
            // The file is saved only when the first part has a filename, and fileName() keeps only
            // its last component, so "../x.bin" is saved as x.bin.
            QFile file(folder + u'/' + QFileInfo(QString::fromUtf8(post.FileName)).fileName());
            if (file.open(QIODevice::WriteOnly))
                file.write(post.FileBytes);
        }
    }
    request.Buffer.clear();
    // Posts to other paths are recorded too, but they get a 404 whatever the fault knob says.
    if (request.Path != kUploadPath) {
        Answer(socket, 404, {});
        return;
    }
    switch (knobs.Fault) {
    case HttpFault::Stall:
        // The table entry stays, so later bytes on this connection keep arriving in the same
        // Pending.
        return; // keeps the connection, says nothing
    case HttpFault::NotFound:
        Answer(socket, 404, "<html><body>Not Found</body></html>");
        return;
    case HttpFault::ServerError:
        Answer(socket, 500, "<html><body>Internal Server Error</body></html>");
        return;
    default:
        Answer(socket, 200, ProgressPage(knobs));
        return;
    }
}

void UploadServer::Answer(QTcpSocket* socket, int status, const QByteArray& body)
{
    // Removing the entry first makes OnHttpData ignore anything else this socket sends;
    // disconnectFromHost closes the connection once the write has been sent.
    Requests().remove(socket);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonOf(status) + "\r\n";
    head += "Content-Type: text/html\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}

QByteArray UploadServer::ProgressPage(const UploadKnobs& knobs)
{
    // The markers are put together by the script, so the page carries them
    // only once the flashing has got there.
    const QByteArray end = knobs.End == FlashEnd::Failed ? "'FAIL' + 'ED'" : "'Reboot' + 'ing...'";
    // Without a period the counter moves only when step() is called.
    const QByteArray timer = knobs.PageStepMs > 0
        ? "var timer = setInterval(step, " + QByteArray::number(knobs.PageStepMs) + ");\n"
        : QByteArray("var timer = null;\n");
    // With PageStep 10 and PageStepMs 500, the counter reaches 100 and shows DONE after ten ticks,
    // or 5 seconds; the next tick shows the end text and stops the timer. With PageStep 30 it goes
    // 30, 60, 90, then is capped at 100.
    return "<html><head><title>Firmware update</title></head><body>\n"
           "<p>Please wait...</p>\n"
           "<p>Updating firmware: <span id=\"cntup\">0%</span></p>\n"
           "<p id=\"state\"></p>\n"
           "<script>\n"
           "var n = 0;\n"
           "var done = false;\n"
           "function step() {\n"
           "  if (done) { if (timer) clearInterval(timer); document.getElementById('state').innerHTML = "
        + end
        + "; return; }\n"
          "  n += "
        + QByteArray::number(knobs.PageStep)
        + ";\n"
          "  if (n >= 100) { n = 100; done = true; document.getElementById('state').innerHTML = 'DO' + 'NE'; "
          "}\n"
          "  document.getElementById('cntup').innerHTML = n + '%';\n"
          "}\n"
        + timer
        + "</script>\n"
          "</body></html>\n";
}

// For example, a body of "--B\r\nContent-Disposition: form-data; name=\"fw\";
// filename=\"a.bin\"\r\n\r\nDATA\r\n--B--\r\n" gives 1 part, named fw, with file a.bin holding
// DATA; only the first part's fields are kept.
bool UploadServer::ParseForm(const QByteArray& contentType, const QByteArray& body, FirmwarePost* post)
{
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return false;
    QByteArray boundary = contentType.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "--" + boundary;
    int pos = body.indexOf(delimiter);
    post->Parts = 0;
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break; // the closing delimiter
        // Takes the line end after a delimiter to be exactly two bytes.
        pos += 2; // CRLF
        const int headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            return false;
        const QByteArray head = body.mid(pos, headEnd - pos);
        // The part's content ends at the CRLF before the next delimiter, so that CRLF is not part
        // of the file bytes.
        const int next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0)
            return false;
        if (post->Parts == 0) {
            const QRegularExpression name(QStringLiteral("name=\"([^\"]*)\""));
            const QRegularExpression file(QStringLiteral("filename=\"([^\"]*)\""));
            const QString text = QString::fromUtf8(head);
            post->PartName = name.match(text).captured(1).toUtf8();
            post->FileName = file.match(text).captured(1).toUtf8();
            post->FileBytes = body.mid(headEnd + 4, next - headEnd - 4);
        }
        ++post->Parts;
        // Moves to the next delimiter itself, so the loop's size step lands just past it.
        pos = next + 2;
    }
    return post->Parts > 0;
}
