#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Device entries of the maker's configuration report ("ZRQConfig"): every
// "Transmitter 3,<white space>10.0.0.3" (or Receiver) anywhere in the text.
namespace ZRQReport {

// Device name (kind word, blank, number, as written) and IPv4 address.
using Entry = QPair<QString, QString>;

// Every entry of one kind word ("Transmitter" or "Receiver") in report order.
QList<Entry> ParseZRQData(const QString& kindWord, const QString& report);

// The chooser's kind: "Transmitters", "Receivers" or "Both" (transmitters
// first, then receivers); any other kind gives no entry.
QList<Entry> EntriesFor(const QString& kind, const QString& report);

struct ReadResult
{
    bool Ok = false;
    // At most SetupRules::MaxSheetDevices.
    QList<Entry> Entries;
    // Why nothing can be imported, when not Ok; when Ok, why entries were left out.
    QString Problem;
};

// Reads the whole report and matches it; Ok only when it holds at least one
// entry of the kind. Entries past the setup sheet's bound are left out. A file
// past the settings files' size bound is refused without being read whole.
ReadResult Read(const QString& path, const QString& kind);
ReadResult Match(const QByteArray& bytes, const QString& kind, const QString& path);

} // namespace ZRQReport
