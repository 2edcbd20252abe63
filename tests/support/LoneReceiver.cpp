/*
 * Builds a PictureReceiver with its own mailbox, then runs its setup on the receiver's thread
 * through blocking queued calls, so the constructor returns only once the receiver has taken its
 * thread's memory and adopted the listening socket. The port comes from FreePortBlock and the
 * socket from CaptureSockets; a failed listen leaves port 0 and no socket adopted. The destructor
 * marks the mailbox closed, stops the receiver on its thread, then has it deleted there later.
 */
#include "tests/support/LoneReceiver.h"

#include <mutex>

#include "device/picture/CaptureSockets.h"
#include "device/picture/PictureBudget.h"
#include "device/picture/PictureMemory.h"
#include "tests/support/FreePorts.h"

LoneReceiver::LoneReceiver(const Setup& setup)
    : mailbox(setup.budget ? std::make_shared<PictureReceiver::Mailbox>(*setup.budget)
                           : std::make_shared<PictureReceiver::Mailbox>())
{
    extender = setup.extender;
    receiver = new PictureReceiver(QStringLiteral("%1 %2").arg(setup.name).arg(setup.index));
    // Run on the receiver's thread, so memory is that thread's, not the test's.
    QMetaObject::invokeMethod(
        receiver, [this] { memory = PictureMemory::ForThisThread(); }, Qt::BlockingQueuedConnection);
    // Posted to this thread and run later: it holds nothing of this fixture.
    if (setup.drained)
        DrainInto(mailbox, delivered);
    pc = setup.pc;
    port = FreePortBlock(setup.pc, 1);
    const CaptureSockets::ListenResult listened = CaptureSockets::ListenOn(setup.pc, port);
    if (listened.fd < 0) {
        port = 0;
        return;
    }
    QMetaObject::invokeMethod(
        receiver,
        [this, fd = qintptr(listened.fd), setup] {
            receiver->Adopt(fd, setup.limits, { setup.extender }, mailbox, setup.name);
        },
        Qt::BlockingQueuedConnection);
}

LoneReceiver::~LoneReceiver()
{
    {
        std::lock_guard lock(mailbox->mutex);
        mailbox->closed = true;
    }
    if (!receiver)
        return; // destroyed already
    QMetaObject::invokeMethod(
        receiver, [this] { receiver->Stop(); }, Qt::BlockingQueuedConnection);
    receiver->deleteLater();
}

void LoneReceiver::DrainInto(
    const std::shared_ptr<PictureReceiver::Mailbox>& mailbox, const std::shared_ptr<QList<QImage>>& delivered)
{
    // Weak, since a strong capture stored in the mailbox's own deliver would keep the mailbox
    // alive for ever.
    mailbox->deliver = [weak = std::weak_ptr(mailbox), delivered] {
        const std::shared_ptr<PictureReceiver::Mailbox> box = weak.lock();
        if (!box)
            return;
        std::lock_guard lock(box->mutex);
        for (const PictureReceiver::Mailbox::Entry& entry : box->Take())
            delivered->append(entry.picture);
        box->notified = false;
    };
}
