#pragma once

#include <QString>

#include <memory>

class WallDevice;
class KSNSourcePreviewCanvas;

// A lone tile on its device (the way the wall sets one up), 480 x 270 and
// exposed on the offscreen screen; its picture server takes a free port of the
// PC's address. Null, with the reason in the log, when either fails.
std::unique_ptr<KSNSourcePreviewCanvas> ShowTile(WallDevice& device, const QString& pcAddress);
