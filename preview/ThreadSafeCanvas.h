#pragma once

#include <QMutex>
#include <QRect>
#include <QTimer>
#include <QWidget>

// A drawing surface whose repaint may be requested from any thread. A request
// only records the rectangle and the kind of repaint and (re)starts a 0 ms
// single-shot timer on the GUI thread; the last request before the timer runs
// wins. The widget itself lives on the GUI thread.
class ThreadSafeCanvas : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThreadSafeCanvas)

public:
    enum class RepaintKind
    {
        Refresh, // repaint now
        Invalidate, // mark for the next paint
    };

    explicit ThreadSafeCanvas(QWidget* parent = nullptr);
    ~ThreadSafeCanvas() override;

    // Callable from any thread. A zero width or height means the whole control.
    void RefreshThreadSafe(int x, int y, int width, int height);
    void InvalidateThreadSafe(int x, int y, int width, int height);

protected:
    // Carries out a request on the GUI thread; rect is empty for the whole control.
    virtual void PerformRepaint(RepaintKind kind, const QRect& rect);

private:
    void Request(RepaintKind kind, int x, int y, int width, int height);
    void RefreshTimerAction();

    QTimer m_refreshTimer;
    mutable QMutex m_mutex;
    RepaintKind m_kind = RepaintKind::Invalidate;
    qint64 m_rX = 0;
    qint64 m_rY = 0;
    qint64 m_rWidth = 0;
    qint64 m_rHeight = 0;
};
