/*
 * Chooses the grab loop's width divisor from the capture time and builds the two shell lines sent
 * each pass.
 */
#include "device/GrabLoop.h"

#include <cmath>

int GrabLoop::Divisor(qint64 captureTimeMs)
{
    // For example, a 250 ms capture gives 4, so a width of 1920 is asked for as 480.
    if (captureTimeMs < 100)
        return 8;
    if (captureTimeMs < 500)
        return 4;
    if (captureTimeMs < 1000)
        return 2;
    return 1;
}

int GrabLoop::EffectiveWidth(int hRes)
{
    return hRes == 0 ? 1920 : hRes;
}

QString GrabLoop::WidthText(int width, int divisor)
{
    const double value = double(width) / double(divisor);
    // For example, 1366 / 8 = 170.75 keeps its fraction, while 1920 / 8 gives "240".
    if (value == std::floor(value))
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

QByteArray GrabLoop::GrabLine(const QString& widthText)
{
    return "echo " + widthText.toLatin1() + " 1 > /dev/videoip\n";
}

QByteArray GrabLoop::PipeLine(const QString& address, quint16 port)
{
    return "cat /dev/videoip | nc " + address.toLatin1() + ' ' + QByteArray::number(port) + '\n';
}
