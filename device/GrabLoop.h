#pragma once

#include <QByteArray>
#include <QString>

// The texts of the dispatcher's grab loop: each pass asks the extender, on the
// second shell session, for one picture of width HRes / divisor piped to the
// picture listener.
class GrabLoop final
{
public:
    // 8 below 100 ms, 4 below 500, 2 below 1000, else 1.
    static int Divisor(qint64 captureTimeMs);
    // A stored width of 0 stands for 1920.
    static int EffectiveWidth(int hRes);
    // width / divisor, whole numbers without a fraction ("240", "170.75").
    static QString WidthText(int width, int divisor);
    // "echo W 1 > /dev/videoip" and "cat /dev/videoip | nc A P", each with its line end.
    static QByteArray GrabLine(const QString& widthText);
    static QByteArray PipeLine(const QString& address, quint16 port);

    GrabLoop() = delete;
};
