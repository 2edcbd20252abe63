#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include "setup/FileWriteResult.h"

// Text handling shared by the settings and profiles files.
namespace SetupFileText {

// A settings or profiles file is a few kilobytes even for a thousand devices.
// A file beyond this is something else: it is refused unread, and never saved over.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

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
// text ("Settings file"). A file of more than MaxFileBytes is CannotRead.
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

// The whole file, or nullopt with the reason in error. With maxBytes, a file
// that holds more is refused after reading at most one byte past it (a file
// whose size the system does not know, such as a device, included), and
// tooLarge is set.
std::optional<QByteArray> ReadWhole(
    const QString& path, QString* error, qint64 maxBytes = -1, bool* tooLarge = nullptr);

// ReadWhole bounded by MaxFileBytes, with a folder refused and a file whose
// size is known to be past the bound refused before a byte is read.
std::optional<QByteArray> ReadBounded(const QString& path, QString* error, bool* tooLarge = nullptr);

// Why a file past MaxFileBytes is refused: "it holds <n> bytes (the limit is 4 MiB)".
QString TooLargeReason(qint64 bytes);

// Writes to a temporary file beside path and replaces path only when every byte
// is on disk, so a failed write leaves the previous file as it was. Refuses
// more than MaxFileBytes, which no reader would take back, and a file at path
// that is larger than that, which no reader took.
FileWriteResult WriteAtomically(const QString& path, const QByteArray& bytes);

} // namespace SetupFileText
