/*
 * Each picture is loaded from the Qt resources on first call into a function-local static; a null
 * result is tried again on the next call.
 */
#include "app/AppPictures.h"

#include <QString>

namespace {
QImage Cached(QImage& cache, const QString& resource)
{
    if (cache.isNull())
        cache = QImage(resource);
    return cache;
}
} // namespace

QImage QRLTransparent()
{
    static QImage cache;
    return Cached(cache, QStringLiteral(":/QRL Transparent.png"));
}

QImage x512WhiteQRLWhiteVantrelNoButton()
{
    static QImage cache;
    return Cached(cache, QStringLiteral(":/512x512-White-QRL-White-Vantrel-No-Button.png"));
}
