/*
 * Maps file names to the JPEG or PNG save format and builds the save dialog's filters, default
 * suffix and suggested name. Every function reads the two static type records, whose Extensions
 * lists drive both the matching and the texts shown.
 */
#include "preview/SaveImageFileTypes.h"

#include <QFileInfo>

#include "app/ExtensionMethods.h"

namespace {

bool HasExtension(const SaveImageFileTypes::FileType& type, const QString& suffix)
{
    // Matching is case-insensitive against the dotted list, so a suffix of "JPG" finds ".jpg".
    const QStringList extensions = type.Extensions.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return extensions.contains(QLatin1Char('.') + suffix, Qt::CaseInsensitive);
}

} // namespace

const SaveImageFileTypes::FileType& SaveImageFileTypes::pJpeg()
{
    static const FileType type { QStringLiteral("image/jpeg"), QStringLiteral(".jpeg;.jfif;.jpe;.jpg"),
        QStringLiteral("JPEG"), QStringLiteral("prvw") };
    return type;
}

const SaveImageFileTypes::FileType& SaveImageFileTypes::pPng()
{
    static const FileType type { QStringLiteral("image/png"), QStringLiteral(".png"), QStringLiteral("PNGf"),
        QStringLiteral("ogle") };
    return type;
}

QString SaveImageFileTypes::All()
{
    return pJpeg().Name + QLatin1Char(';') + pPng().Name + QLatin1Char(';');
}

QString SaveImageFileTypes::TypeOf(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix();
    // A name with no suffix, or one ending in a dot, matches neither type.
    if (suffix.isEmpty())
        return {};
    if (HasExtension(pJpeg(), suffix))
        return pJpeg().Name;
    if (HasExtension(pPng(), suffix))
        return pPng().Name;
    return {};
}

SaveImageFileTypes::Choice SaveImageFileTypes::Resolve(const QString& chosenPath)
{
    const QFileInfo info(chosenPath);
    // A name without an extension is saved as PNG rather than silently dropped.
    if (info.suffix().isEmpty()) {
        QString path = chosenPath;
        // A chosen "shot." has an empty suffix too; dropping its dot gives "shot.png" rather than
        // "shot..png".
        if (path.endsWith(QLatin1Char('.')))
            path.chop(1);
        return { path + QStringLiteral(".png"), Format::Png };
    }
    const QString type = TypeOf(chosenPath);
    if (type == pJpeg().Name)
        return { chosenPath, Format::Jpeg };
    if (type == pPng().Name)
        return { chosenPath, Format::Png };
    // An unrecognised extension keeps its path but leaves the format Unknown.
    return { chosenPath, Format::Unknown };
}

QString SaveImageFileTypes::UnknownTypeMessage(const QString& fileName)
{
    // Only the file's own name is quoted, not its folder; the JPEG list becomes ".jpeg, .jfif,
    // .jpe, .jpg".
    return QStringLiteral("\"%1\" was not saved: pictures are saved as JPEG (%2) or PNG (%3).")
        .arg(QFileInfo(fileName).fileName(),
            pJpeg().Extensions.split(QLatin1Char(';')).join(QStringLiteral(", ")), pPng().Extensions);
}

QStringList SaveImageFileTypes::NameFilters(const QList<QByteArray>& writable)
{
    const auto filter = [](const QString& label, const FileType& type) {
        QStringList patterns = type.Extensions.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns)
            pattern.prepend(QLatin1Char('*'));
        // For PNG this gives "PNG picture (*.png)"; each dotted extension gets a leading "*".
        return QStringLiteral("%1 picture (%2)").arg(label, patterns.join(QLatin1Char(' ')));
    };
    QStringList filters;
    if (writable.contains("png"))
        filters.append(filter(QStringLiteral("PNG"), pPng()));
    // The writer may list JPEG under either name; with neither type writable the list is empty.
    if (writable.contains("jpeg") || writable.contains("jpg"))
        filters.append(filter(QStringLiteral("JPEG"), pJpeg()));
    return filters;
}

QString SaveImageFileTypes::DefaultSuffix(const QString& nameFilter)
{
    // The first pattern of "Name (*.a *.b)".
    const qsizetype start = nameFilter.indexOf(QStringLiteral("(*."));
    if (start < 0)
        return {};
    const qsizetype from = start + 3;
    qsizetype end = from;
    // Scanning stops at the first space or closing bracket, or at the end: "JPEG picture (*.jpeg
    // *.jfif ...)" gives "jpeg", and a filter lacking "(*." gives empty.
    while (end < nameFilter.size() && nameFilter.at(end) != QLatin1Char(' ')
        && nameFilter.at(end) != QLatin1Char(')'))
        ++end;
    return nameFilter.mid(from, end - from);
}

QString SaveImageFileTypes::SuggestedFileName(const QString& deviceName, const QDateTime& when)
{
    const QString sqlDateTime = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The label is free text: a separator in it would point the dialog at
    // another folder, a control character would make a name no one can type.
    QString name = deviceName;
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    // The time's colons are split out and rejoined with underscores, so HH:mm:ss appears as
    // HH_mm_ss; a label "Cam/1" becomes "Cam_1".
    return QStringLiteral("ScreenGrab ") + name + QLatin1Char(' ')
        + ExtensionMethods::JoinArray(sqlDateTime.split(QLatin1Char(':')), QStringLiteral("_"));
}
