/*
 * By default a fitted capture is handled as its full picture alone.
 */
#include "device/picture/CaptureImageReceiver.h"

void CaptureImageReceiver::ProcessFittedCapture(const QImage& picture, const QImage& /*fitted*/)
{
    ProcessImageCapture(picture);
}
