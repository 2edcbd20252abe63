/*
 * Gives the abstract device interface its constructor and destructor outside the header.
 */
#include "device/WallDevice.h"

WallDevice::WallDevice(QObject* parent)
    : QObject(parent)
{
}

WallDevice::~WallDevice() = default;
