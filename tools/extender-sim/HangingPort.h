#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// A port whose connects never complete: a listening socket with a backlog of
// 0 that is never accepted from, its accept queue filled by our own
// connections. The kernel then drops further SYNs, so a peer's connect stays
// pending until it gives up. (Refusing is easy; a hang needs this because
// loopback never loses a SYN by itself.) Owned by the simulator's thread.
class HangingPort final
{
public:
    HangingPort() = default;
    ~HangingPort();
    Q_DISABLE_COPY_MOVE(HangingPort)

    bool Open(const QHostAddress& address, quint16 port);
    void Close();
    bool IsOpen() const;
    QString ErrorString() const;

private:
    int m_listener = -1;
    QList<int> m_fillers;
    QString m_error;
};
