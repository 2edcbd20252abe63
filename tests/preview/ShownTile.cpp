/*
 * Makes a preview tile for a test: it takes a free port on the PC's address for the tile's picture
 * server, binds the device, sets up the handler, then shows the tile at 480 x 270 and waits until
 * it is exposed.
 */
#include "tests/preview/ShownTile.h"

#include <QHostAddress>
#include <QTest>
#include <QtDebug>

#include "preview/KSNSourcePreviewCanvas.h"
#include "tests/support/FreePorts.h"

std::unique_ptr<KSNSourcePreviewCanvas> ShowTile(WallDevice& device, const QString& pcAddress)
{
    // A return of 0 means no port was free, and no tile is made.
    const quint16 serverPort = FreePortBlock(QHostAddress(pcAddress), 1);
    if (serverPort == 0) {
        qWarning() << "no free port on" << pcAddress << "for the tile's picture server";
        return nullptr;
    }
    auto tile = std::make_unique<KSNSourcePreviewCanvas>(0, nullptr, QHostAddress(pcAddress), serverPort);
    tile->SetSourceDevice(&device);
    tile->SetupHandler();
    tile->SetInited(true);
    tile->resize(480, 270);
    tile->show();
    if (!QTest::qWaitForWindowExposed(tile.get())) {
        qWarning() << "the tile was never exposed";
        return nullptr;
    }
    return tile;
}
