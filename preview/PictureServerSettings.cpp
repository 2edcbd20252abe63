/*
 * Maps a tile index to its picture-server port, refusing out-of-range results.
 */
#include "preview/PictureServerSettings.h"

std::optional<quint16> PictureServerSettings::PortFor(int index) const
{
    const int port = int(BasePort) + index;
    if (index < 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}
