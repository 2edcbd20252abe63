// The program's wall set up on loopback addresses, for the benches that run it.
#pragma once

#include <QString>
#include <QStringList>

class SourcePreviewWindow;

namespace LoopbackWall {

// Writes the settings file into folder: one device per address, named "Box 1"
// upwards, in the given columns, all on screen, labels visible. False when it
// could not be written.
bool WriteSettings(const QString& folder, const QStringList& addresses, int columns);

// Puts the window's picture listeners (ports from listeners up) and its tiles'
// picture servers (ports from servers up) on pcAddress, which the window
// takes for its only adapter ("lo", a /24), so nothing listens on every address.
void Configure(SourcePreviewWindow& window, const QString& pcAddress, quint16 listeners, quint16 servers);

} // namespace LoopbackWall
