#pragma once

#include <QHostAddress>

#include <optional>

// Where the tiles' picture servers listen: tile i on BasePort + i. The program
// uses the defaults; tests move them to ports of their own.
struct PictureServerSettings
{
    QHostAddress Address = QHostAddress(QHostAddress::Any);
    quint16 BasePort = 8001;

    // The port of tile index; nullopt when it would lie past 65535.
    std::optional<quint16> PortFor(int index) const;
};
