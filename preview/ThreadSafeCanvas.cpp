/*
 * Any thread records one repaint request (kind and rectangle) under the mutex and queues a start
 * of the 0 ms single-shot timer onto the widget's thread. When the timer fires, RefreshTimerAction
 * copies the latest request out under the lock and hands it to PerformRepaint. Requests made
 * before the timer runs collapse into the last one.
 */
#include "preview/ThreadSafeCanvas.h"

#include <QMetaObject>
#include <QMutexLocker>

ThreadSafeCanvas::ThreadSafeCanvas(QWidget* parent)
    : QWidget(parent)
{
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ThreadSafeCanvas::RefreshTimerAction);
    // The first turn of the event loop paints the whole control once.
    m_refreshTimer.start();
}

ThreadSafeCanvas::~ThreadSafeCanvas() = default;

void ThreadSafeCanvas::RefreshThreadSafe(int x, int y, int width, int height)
{
    Request(RepaintKind::Refresh, x, y, width, height);
}

void ThreadSafeCanvas::InvalidateThreadSafe(int x, int y, int width, int height)
{
    Request(RepaintKind::Invalidate, x, y, width, height);
}

void ThreadSafeCanvas::Request(RepaintKind kind, int x, int y, int width, int height)
{
    {
        QMutexLocker lock(&m_mutex);
        m_kind = kind;
        m_rX = x;
        m_rY = y;
        m_rWidth = width;
        m_rHeight = height;
    }
    // A timer may only be started on its own thread.
    QMetaObject::invokeMethod(
        this, [this] { m_refreshTimer.start(); }, Qt::QueuedConnection);
}

void ThreadSafeCanvas::RefreshTimerAction()
{
    RepaintKind kind;
    QRect rect;
    {
        QMutexLocker lock(&m_mutex);
        kind = m_kind;
        // A zero width or height leaves rect a null QRect, which PerformRepaint takes as the whole
        // control; the qint64 fields keep the product of two int sizes from overflowing.
        if (m_rWidth * m_rHeight != 0)
            rect = QRect(int(m_rX), int(m_rY), int(m_rWidth), int(m_rHeight));
    }
    // Called after the lock is released, so a synchronous paint never holds the mutex against
    // other threads' requests.
    PerformRepaint(kind, rect);
}

void ThreadSafeCanvas::PerformRepaint(RepaintKind kind, const QRect& rect)
{
    // Refresh paints at once with repaint(); Invalidate uses update(), which Qt merges into the
    // next paint event.
    if (kind == RepaintKind::Refresh) {
        if (rect.isNull())
            repaint();
        else
            repaint(rect);
    } else {
        if (rect.isNull())
            update();
        else
            update(rect);
    }
}
