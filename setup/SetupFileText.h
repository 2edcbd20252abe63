#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include "setup/FileWriteResult.h"

// Text handling shared by the settings and profiles files.
namespace SetupFileText {

enum class ReadStatus
{
    Read, // the file was read; a problem may name a bad line that was skipped
    Missing, // the file does not exist
    NoFileNamed, // no path was given
    CannotRead, // the file exists but could not be read; the problem says why
};

struct FileBytes
{
    ReadStatus Status = ReadStatus::NoFileNamed;
    QByteArray Bytes;
    QString Problem; // set with CannotRead
};

// The whole file at path, for parsing; kind names the file in the problem
// text ("Settings file").
FileBytes Load(const QString& path, const QString& kind);

// Splits at CR LF, a lone CR or a lone LF. Trailing empty lines are dropped.
QStringList SplitLines(const QString& text);

// The field's leading decimal number, truncated toward zero and clamped to int;
// 0 when the field does not begin with one. Leading blanks are skipped.
int LeadingNumber(QStringView field);

// A text made safe for one comma-separated field: a comma becomes U+201A, which
// looks the same on screen but no longer splits the line, and line breaks
// become blanks.
QString SafeField(const QString& text);

// The whole file, or nullopt with the reason in error.
std::optional<QByteArray> ReadWhole(const QString& path, QString* error);

// Writes to a temporary file beside path and replaces path only when every byte
// is on disk, so a failed write leaves the previous file as it was.
FileWriteResult WriteAtomically(const QString& path, const QByteArray& bytes);

} // namespace SetupFileText
