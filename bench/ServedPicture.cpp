/*
 * Makes a repeatable 16:9 picture of noise and serves it through an HTTPServer, on a port that a
 * throwaway QTcpServer bound to port 0 of the host has just found free.
 */
#include "bench/ServedPicture.h"

#include <cstdio>

#include <QTcpServer>

#include "preview/HTTPServer.h"

QImage ServedPicture::Noisy(int width)
{
    QImage picture(width, width * 9 / 16, QImage::Format_RGB32);
    quint32 noise = 12345;
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            // Linear congruential step from a fixed seed, so every call yields the same pixels;
            // noise >> 8 keeps the top 24 bits as RGB under an opaque alpha.
            noise = noise * 1664525u + 1013904223u;
            row[x] = 0xff000000u | (noise >> 8);
        }
    }
    return picture;
}

quint16 ServedPicture::Serve(HTTPServer& server, const QHostAddress& host, const QImage& picture)
{
    QTcpServer probe;
    if (!probe.listen(host, 0)) {
        std::fprintf(stderr, "cannot listen on %s\n", qPrintable(host.toString()));
        return 0;
    }
    const quint16 port = probe.serverPort();
    probe.close();
    server.SetAddress(host);
    server.SetPort(port);
    if (!server.Listen())
        return 0;
    server.SetPicture(picture);
    return port;
}
