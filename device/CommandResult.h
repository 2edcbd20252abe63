#pragma once

#include <QString>
#include <QStringList>

// What a device command did with its arguments: the shell lines it sends, in
// order, or why it sent nothing. A refusal names the argument and the reason in
// a message the caller can show as it is.
struct CommandResult
{
    bool Ok = true;
    QString Argument; // the refused argument's name; empty when Ok
    QString Message; // why nothing was sent; empty when Ok
    QStringList Lines; // the shell lines, each written with one line feed

    static CommandResult Send(const QStringList& lines);
    static CommandResult Refused(const QString& argument, const QString& value, const QString& why);
    // The same for a file's path, shown by ShownPath.
    static CommandResult RefusedPath(
        const QString& argument, const QString& path, const QString& why, const QString& beside = QString());
    // A short, printable form of a refused value for the message: every
    // character a reader could not see or tell apart (controls, format
    // characters such as direction marks and zero-width spaces, separators,
    // blanks but the plain space, fillers, variation selectors, unassigned
    // and private ones, a lone half of a pair) escaped ("\x0a", "\u200b",
    // "\U000e0041"), a backslash doubled, no character cut in two.
    static QString Shown(const QString& value);
    // A printable form of a path for the message: whole unless it is far
    // longer than any real one, and then its start and its file name are
    // kept. Beside another path in the same message, a different one never
    // looks the same, and the stretch around where the two first differ is
    // kept too, whatever their lengths.
    static QString ShownPath(const QString& path, const QString& beside = QString());
};
