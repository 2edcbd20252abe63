#pragma once

class QImage;

// Receives every picture grabbed from a device; registered in the device's
// CaptureImageReceivers. Called on the GUI thread.
class CaptureImageReceiver
{
public:
    virtual ~CaptureImageReceiver() = default;
    virtual void ProcessImageCapture(const QImage& picture) = 0;
    // The picture with its copy scaled to the device's preview size (null when
    // it was not scaled); a receiver that shows no tile takes the picture alone.
    virtual void ProcessFittedCapture(const QImage& picture, const QImage& fitted);
};
