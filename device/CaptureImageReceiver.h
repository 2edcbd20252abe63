#pragma once

class QImage;

// Receives every picture grabbed from a device; registered in the device's
// CaptureImageReceivers. Called on the GUI thread.
class CaptureImageReceiver
{
public:
    virtual ~CaptureImageReceiver() = default;
    virtual void ProcessImageCapture(const QImage& picture) = 0;
};
