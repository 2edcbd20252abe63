#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The two picture file types a full-resolution grab is saved as, and how a
// chosen file name picks one. Pure functions.
class SaveImageFileTypes final
{
public:
    struct FileType
    {
        QString Name;
        QString Extensions; // ".a;.b"
        QString MacType;
        QString MacCreator;
    };

    static const FileType& pJpeg();
    static const FileType& pPng();
    // "image/jpeg;image/png;"
    static QString All();
    // Registered type name of a file by its extension; empty when neither matches.
    static QString TypeOf(const QString& fileName);

    enum class Format
    {
        Jpeg,
        Png,
        Unknown,
    };
    struct Choice
    {
        QString path; // the file to write; ".png" added to a name without extension
        Format format = Format::Unknown;
    };
    static Choice Resolve(const QString& chosenPath);
    // Told when a name's extension is neither type.
    static QString UnknownTypeMessage(const QString& fileName);

    // The save dialog's filters: those of the two types the picture writer can
    // write (writable: its format names, as QImageWriter lists them), PNG first.
    static QStringList NameFilters(const QList<QByteArray>& writable);
    // The extension a name typed without one gets under that filter.
    static QString DefaultSuffix(const QString& nameFilter);

    // "ScreenGrab <name> YYYY-MM-DD HH_MM_SS", with "_" for every path
    // separator and control character of the name.
    static QString SuggestedFileName(const QString& deviceName, const QDateTime& when);
    static QString DialogTitle() { return QStringLiteral("Save Hi Q Image"); }
    static constexpr int JpegQuality = 100;
};
