#pragma once

#include <QHostAddress>
#include <QImage>

class HTTPServer;

// What the picture server benches serve: the same picture every run, of
// random pixels, so its PNG barely compresses.
namespace ServedPicture {

// A 16:9 picture of that width.
QImage Noisy(int width);
// Serves picture on a free port of host: the port, or 0 (said on stderr) when
// the server cannot listen.
quint16 Serve(HTTPServer& server, const QHostAddress& host, const QImage& picture);

} // namespace ServedPicture
