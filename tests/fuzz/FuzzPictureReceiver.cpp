// The picture receiver fed a byte stream as the network delivers it: the
// input's bytes go over a TCP connection on the loopback, as an extender's
// do, cut into pieces the input chooses, each piece read before the next is
// sent, one picture after another on one connection or each picture on a
// connection of its own. TCP heeds the receiver's low-water mark, so a
// picture waiting for its bytes is woken as soon as they are there. What the
// receiver makes of a connection is what the decoder makes of its bytes
// whole, and nothing is written outside an image or a buffer (the sanitizers
// watch).
//
// Input: one byte of flags (bit 0: each picture on a connection of its own;
// bit 1: unused; bit 2: piece lengths of two bytes, so the pieces reach through a gap of a
// MiB before the rows and cut it anywhere), one byte n, n bytes of piece
// lengths (each byte b, or each two bytes b0 b1, a piece of 1 + b or
// 1 + b0 + 256 * b1 bytes, in turn; with none, every connection in one
// piece), then the stream.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QCoreApplication>
#include <QImage>
#include <QList>
#include <QMetaObject>

#include "device/picture/BmpDecoder.h"
#include "device/picture/PictureBudget.h"
#include "device/picture/PictureReceiver.h"
#include "device/picture/PictureThreads.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/TestPictures.h"

namespace {

constexpr int MaxConnections = 8;
constexpr int MaxPieces = 64;
// Far beyond what a piece takes to read: a receiver this late has stopped.
constexpr std::chrono::seconds Patience(5);

sockaddr_in Loopback(int host)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl((127u << 24) | (53u << 8) | unsigned(host));
    return address;
}

struct Rig
{
    // The picture threads' event loops need it.
    std::unique_ptr<QCoreApplication> application;
    PictureReceiver* receiver = nullptr;
    // Counts the memory the receiver reads pictures into.
    PictureBudget budget;
    std::shared_ptr<PictureReceiver::Mailbox> mailbox = std::make_shared<PictureReceiver::Mailbox>(budget);
    // Where the rig's extender connects: a port of the system's choosing on
    // a loopback address of the rig's own, out of the tests' way.
    int extenders = -1;
    sockaddr_in address = Loopback(1);
};

Rig* g_rig = nullptr;

// The receiver stops on its thread and goes with it, before the program's
// statics do.
void TearDown()
{
    {
        std::lock_guard lock(g_rig->mailbox->mutex);
        g_rig->mailbox->closed = true;
    }
    PictureReceiver* receiver = g_rig->receiver;
    QMetaObject::invokeMethod(
        receiver,
        [receiver] {
            receiver->Stop();
            receiver->deleteLater();
        },
        Qt::BlockingQueuedConnection);
    PictureThreads::Stop();
    g_rig->application.reset();
    ::close(g_rig->extenders);
}

Rig& TheRig()
{
    if (g_rig)
        return *g_rig;
    // Every bad picture is warned about: not what a run should print.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    PictureThreads::SetCount(1);
    g_rig = new Rig;
    static int argc = 1;
    static char name[] = "FuzzPictureReceiver";
    static char* argv[] = { name, nullptr };
    g_rig->application = std::make_unique<QCoreApplication>(argc, argv);
    g_rig->receiver = new PictureReceiver(QStringLiteral("Fuzz"));
    // A listener nobody reaches (no network): the connections are handed in.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sa_family_t family = AF_UNIX;
    FUZZ_CHECK(listener >= 0
            && ::bind(listener, reinterpret_cast<const sockaddr*>(&family), sizeof family) == 0
            && ::listen(listener, 4) == 0,
        QStringLiteral("no listener: %1").arg(qt_error_string(errno)));
    QMetaObject::invokeMethod(
        g_rig->receiver,
        [listener] {
            g_rig->receiver->Adopt(
                listener, PictureReceiver::Limits(), {}, g_rig->mailbox, QStringLiteral("Fuzz"));
        },
        Qt::BlockingQueuedConnection);
    g_rig->extenders = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t addressSize = sizeof g_rig->address;
    FUZZ_CHECK(g_rig->extenders >= 0
            && ::bind(g_rig->extenders, reinterpret_cast<const sockaddr*>(&g_rig->address), addressSize) == 0
            && ::listen(g_rig->extenders, 4) == 0
            && ::getsockname(g_rig->extenders, reinterpret_cast<sockaddr*>(&g_rig->address), &addressSize)
                == 0,
        QStringLiteral("no loopback listener: %1").arg(qt_error_string(errno)));
    std::atexit(TearDown);
    return *g_rig;
}

// Connections the receiver has finished since the mailbox was emptied.
int Finished(PictureReceiver::Mailbox& box)
{
    std::lock_guard lock(box.mutex);
    int finished = box.connections;
    for (const PictureReceiver::Mailbox::Entry& entry : box.Pictures())
        finished += entry.connections;
    return finished;
}

template <typename Done> bool WaitFor(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        sched_yield();
    }
    return true;
}

// False once the receiver has closed its end. A piece the socket has no room
// for waits until the receiver has read on.
bool SendAll(int fd, const char* data, qsizetype size)
{
    auto deadline = std::chrono::steady_clock::now() + Patience;
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            FUZZ_CHECK(std::chrono::steady_clock::now() < deadline,
                QStringLiteral("%1 bytes never taken").arg(size));
            pollfd room { fd, POLLOUT, 0 };
            ::poll(&room, 1, 1);
            continue;
        }
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
        deadline = std::chrono::steady_clock::now() + Patience;
    }
    return true;
}

// Whether fd is connected to address; a connect a signal interrupts goes on
// without the caller.
bool Connected(int fd, const sockaddr_in& address)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINTR)
        return false;
    pollfd done { fd, POLLOUT, 0 };
    while (::poll(&done, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return false;
    errno = error;
    return error == 0;
}

// The extender's end of a new connection, whose other end the receiver reads.
int Connect(Rig& rig)
{
    // From the next of many addresses, its port chosen by the connect: the
    // ends of a connection closed in the last minute, kept by the system
    // meanwhile, are not met again, however many connections a run makes.
    static int next = 0;
    next = (next + 1) % 250;
    const sockaddr_in from = Loopback(2 + next);
    const int extender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    FUZZ_CHECK(extender >= 0 && ::setsockopt(extender, SOL_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one) == 0
            && ::bind(extender, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0
            && Connected(extender, rig.address),
        QStringLiteral("no connection: %1").arg(qt_error_string(errno)));
    // Each piece goes as it is sent, not gathered with the next.
    ::setsockopt(extender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int fd = -1;
    do
        fd = ::accept4(rig.extenders, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    FUZZ_CHECK(fd >= 0, QStringLiteral("not accepted: %1").arg(qt_error_string(errno)));
    PictureReceiver* receiver = rig.receiver;
    QMetaObject::invokeMethod(
        receiver, [receiver, fd] { receiver->TakeConnection(fd); }, Qt::QueuedConnection);
    return extender;
}

void SendConnection(Rig& rig, QByteArrayView bytes, const QList<qsizetype>& plan)
{
    {
        std::lock_guard lock(rig.mailbox->mutex);
        rig.mailbox->Take();
        rig.mailbox->connections = 0;
        rig.mailbox->unreadable.clear();
        rig.mailbox->notified = false;
    }
    // What the receiver has read of this connection, or it is done with it
    // (what it left unread is thrown away with its end).
    const qint64 readBefore = rig.mailbox->bytesRead.load();
    const auto allRead = [&rig, readBefore](qsizetype sent) {
        return rig.mailbox->bytesRead.load() - readBefore >= sent || Finished(*rig.mailbox) > 0;
    };
    const int extender = Connect(rig);
    qsizetype at = 0;
    for (int piece = 0; at < bytes.size(); ++piece) {
        qsizetype length = bytes.size() - at;
        if (!plan.isEmpty() && piece < MaxPieces)
            length = std::min(length, plan.at(piece % plan.size()));
        if (!SendAll(extender, bytes.data() + at, length))
            break;
        at += length;
        // Pixels left unread until enough of them came wait for the next piece.
        FUZZ_CHECK(
            WaitFor([at, &allRead, &rig] { return allRead(at) || rig.mailbox->waitingForBytes.load(); }),
            QStringLiteral("%1 of %2 bytes sent, not read").arg(at).arg(bytes.size()));
    }
    ::close(extender);
    FUZZ_CHECK(WaitFor([&rig] { return Finished(*rig.mailbox) > 0; }),
        QStringLiteral("connection of %1 bytes never finished").arg(bytes.size()));

    const BmpDecoder::Result whole = BmpDecoder::Decode(bytes);
    std::lock_guard lock(rig.mailbox->mutex);
    const QList<PictureReceiver::Mailbox::Entry> pictures = rig.mailbox->Take();
    const QString unreadable = rig.mailbox->unreadable;
    switch (whole.status) {
    case BmpDecoder::Status::Complete:
        FUZZ_CHECK(pictures.size() == 1 && pictures.at(0).picture == whole.image
                && SameBytes(pictures.at(0).picture, whole.image) && unreadable.isEmpty(),
            QStringLiteral("%1 pictures for a picture of %2 bytes (%3)")
                .arg(pictures.size())
                .arg(whole.bytesUsed)
                .arg(unreadable));
        break;
    case BmpDecoder::Status::Invalid:
        FUZZ_CHECK(pictures.isEmpty() && unreadable == whole.error,
            QStringLiteral("%1 pictures, \"%2\" for \"%3\"")
                .arg(pictures.size())
                .arg(unreadable, whole.error));
        break;
    case BmpDecoder::Status::NeedMore:
        FUZZ_CHECK(pictures.isEmpty()
                && unreadable == (bytes.isEmpty() ? QString() : QStringLiteral("the picture ends early")),
            QStringLiteral("%1 pictures, \"%2\" for a cut picture").arg(pictures.size()).arg(unreadable));
        break;
    }
    // The receiver lets go of the picture's memory within this input: what
    // an input leaves to the next sets off a leak check at every input.
    FUZZ_CHECK(
        WaitFor([&rig] { return rig.budget.Reading() == 0; }), QStringLiteral("memory never given back"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Rig& rig = TheRig();
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool apart = (input[0] & 1) != 0;
    const int lengthBytes = (input[0] & 4) != 0 ? 2 : 1;
    const qsizetype planBytes = std::min(qsizetype(uchar(input[1])), input.size() - 2);
    QList<qsizetype> plan;
    for (qsizetype at = 2; at + lengthBytes <= 2 + planBytes; at += lengthBytes) {
        qsizetype length = 1 + uchar(input[at]);
        if (lengthBytes == 2)
            length += 256 * qsizetype(uchar(input[at + 1]));
        plan.append(length);
    }
    const QByteArrayView stream = input.sliced(2 + planBytes);

    if (!apart) {
        SendConnection(rig, stream, plan);
        return 0;
    }
    // Each picture the decoder finds on a connection of its own; what follows
    // the last one on one more.
    qsizetype at = 0;
    for (int connection = 0; connection < MaxConnections && (at < stream.size() || connection == 0);
         ++connection) {
        const QByteArrayView rest = stream.sliced(at);
        const BmpDecoder::Probe probe = BmpDecoder::Examine(rest);
        const qsizetype length
            = probe.status == BmpDecoder::Status::Complete ? probe.totalBytes : rest.size();
        SendConnection(rig, rest.first(length), plan);
        at += length;
    }
    return 0;
}
