// The picture receiver fed a byte stream as a socket delivers it: the input's
// bytes go over a real socket pair, cut into pieces the input chooses, each
// piece read before the next is sent, one picture after another on one
// connection or each picture on a connection of its own. What the receiver
// makes of a connection is what the decoder makes of its bytes whole, and
// nothing is written outside an image or a buffer (the sanitizers watch).
//
// Input: one byte of flags (bit 0: each picture on a connection of its own;
// bit 1: the memory to read pictures in is held by another while each
// connection's first pieces come, so the picture waits for it, unread;
// bit 2: piece lengths of two bytes, so the pieces reach through a gap of a
// MiB before the rows and cut it anywhere), one byte n, n bytes of piece
// lengths (each byte b, or each two bytes b0 b1, a piece of 1 + b or
// 1 + b0 + 256 * b1 bytes, in turn; with none, every connection in one
// piece), then the stream.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <linux/sockios.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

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

struct Rig
{
    // The picture threads' event loops need it.
    std::unique_ptr<QCoreApplication> application;
    PictureReceiver* receiver = nullptr;
    // Room to read one picture at a time, however small: held by the rig, it
    // makes the receiver wait.
    PictureBudget budget { PictureBudget::MaxWaitingBytes, {}, PictureBudget::MaxSpareBytes, 1 };
    std::shared_ptr<PictureReceiver::Mailbox> mailbox = std::make_shared<PictureReceiver::Mailbox>(budget);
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
// for waits, calling stuck() meanwhile: the receiver may not read on until
// something the rig holds is let go.
template <typename Stuck> bool SendAll(int fd, const char* data, qsizetype size, Stuck stuck)
{
    auto deadline = std::chrono::steady_clock::now() + Patience;
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            FUZZ_CHECK(std::chrono::steady_clock::now() < deadline,
                QStringLiteral("%1 bytes never taken").arg(size));
            stuck();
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

// Everything sent has been read (or thrown away with the receiver's end).
bool AllRead(int fd)
{
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0;
}

void SendConnection(Rig& rig, QByteArrayView bytes, const QList<qsizetype>& plan, bool held)
{
    // Given back once the receiver waits for it. The picture before gives its
    // memory back just after it is handed on.
    FUZZ_CHECK(
        WaitFor([&rig] { return rig.budget.Reserved() == 0; }), QStringLiteral("memory never given back"));
    bool holding = held && rig.budget.Reserve(&rig, 1, {});
    const auto waiting = [&rig, &holding] { return holding && rig.budget.ReadersWaiting() > 0; };
    {
        std::lock_guard lock(rig.mailbox->mutex);
        rig.mailbox->Take();
        rig.mailbox->connections = 0;
        rig.mailbox->unreadable.clear();
        rig.mailbox->notified = false;
    }
    int pair[2] = { -1, -1 };
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0,
        QStringLiteral("no socket pair: %1").arg(qt_error_string(errno)));
    FUZZ_CHECK(::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK) == 0,
        QStringLiteral("blocking socket"));
    PictureReceiver* receiver = rig.receiver;
    QMetaObject::invokeMethod(
        receiver, [receiver, fd = pair[0]] { receiver->TakeConnection(fd); }, Qt::QueuedConnection);
    const int extender = pair[1];
    qsizetype at = 0;
    for (int piece = 0; at < bytes.size(); ++piece) {
        qsizetype length = bytes.size() - at;
        if (!plan.isEmpty() && piece < MaxPieces)
            length = std::min(length, plan.at(piece % plan.size()));
        // A picture asks for memory only once enough of it came, so it may
        // wait for the rig's hold while a piece is still being sent.
        const auto letGo = [&rig, &holding, &waiting] {
            if (waiting()) {
                rig.budget.Unreserve(&rig);
                holding = false;
            }
        };
        if (!SendAll(extender, bytes.data() + at, length, letGo))
            break;
        at += length;
        // Pixels left unread until enough of them came wait for the next piece.
        FUZZ_CHECK(WaitFor([extender, &waiting, &rig] {
            return AllRead(extender) || waiting() || rig.mailbox->waitingForBytes.load();
        }),
            QStringLiteral("%1 of %2 bytes sent, not read").arg(at).arg(bytes.size()));
        letGo();
    }
    if (std::exchange(holding, false))
        rig.budget.Unreserve(&rig);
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
        WaitFor([&rig] { return rig.budget.Reserved() == 0; }), QStringLiteral("memory never given back"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Rig& rig = TheRig();
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool apart = (input[0] & 1) != 0;
    const bool held = (input[0] & 2) != 0;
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
        SendConnection(rig, stream, plan, held);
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
        SendConnection(rig, rest.first(length), plan, held);
        at += length;
    }
    return 0;
}
