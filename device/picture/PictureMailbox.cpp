/*
 * Keeps one device's queue of received pictures, oldest first, with its byte total in step with a
 * shared PictureBudget. Each add reports its bytes to the budget, and each drop or take reports
 * them removed. Add stamps a picture with the budget's next sequence and hands it the connections
 * counted since the last picture. Dropping the oldest passes its count on, so no finished
 * connection goes uncounted. The mailbox joins the budget when made, and when destroyed it leaves
 * before giving back the bytes it still holds.
 */
#include "device/picture/PictureMailbox.h"

#include <utility>

PictureMailbox::PictureMailbox(PictureBudget& budget)
    : m_budget(budget)
{
    m_budget.Join(this);
}

PictureMailbox::~PictureMailbox()
{
    // Out of the budget's reach first: nothing drops from it any more.
    m_budget.Leave(this);
    m_budget.Removed(m_bytes);
}

PictureBudget& PictureMailbox::Budget() const
{
    return m_budget;
}

qsizetype PictureMailbox::BytesOf(const Entry& entry)
{
    return entry.picture.sizeInBytes() + entry.fitted.sizeInBytes();
}

quint64 PictureMailbox::Add(const QImage& picture, const QImage& fitted, qsizetype maxBytes)
{
    // The connections counted since the last picture go with this one, and the counter restarts at
    // zero.
    Entry entry { picture, fitted, std::exchange(connections, 0), m_budget.NextSequence() };
    const quint64 sequence = entry.sequence;
    const qsizetype bytes = BytesOf(entry);
    m_pictures.append(std::move(entry));
    m_bytes += bytes;
    // The budget hears of the bytes before any drop, so each drop removes bytes it has seen. In
    // the loop, a lone picture larger than maxBytes stays; with three 4 MB pictures against 10 MB,
    // the oldest goes and 8 MB remain.
    m_budget.Added(bytes);
    // Delivered in order; the oldest give way when the device falls behind.
    while (m_pictures.size() > MaxPictures || (m_pictures.size() > 1 && m_bytes > maxBytes))
        DropOldest();
    return sequence;
}

QList<PictureMailbox::Entry> PictureMailbox::Take()
{
    QList<Entry> taken;
    taken.swap(m_pictures);
    m_budget.Removed(std::exchange(m_bytes, 0));
    return taken;
}

const QList<PictureMailbox::Entry>& PictureMailbox::Pictures() const
{
    return m_pictures;
}

qsizetype PictureMailbox::Bytes() const
{
    return m_bytes;
}

quint64 PictureMailbox::OldestSequence(quint64 keep) const
{
    if (m_pictures.isEmpty() || m_pictures.constFirst().sequence == keep)
        return 0;
    return m_pictures.constFirst().sequence;
}

bool PictureMailbox::DropOldest(quint64 keep)
{
    if (OldestSequence(keep) == 0)
        return false;
    // Taken out before its count is moved, so first() below is the picture that came after it.
    const Entry oldest = m_pictures.takeFirst();
    const qsizetype bytes = BytesOf(oldest);
    m_bytes -= bytes;
    m_budget.Removed(bytes);
    // Its connections still count, with the picture that follows it.
    if (m_pictures.isEmpty())
        connections += oldest.connections;
    else
        m_pictures.first().connections += oldest.connections;
    ++dropped;
    return true;
}
