#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

class QPagedPaintDevice;
class QTextDocument;

// Typesets the user manual from Markdown for a PDF page. Code blocks keep
// their lines whole (a command is copied as it stands), so where their widest
// line would run past the text's right margin every code block is set
// smaller, and past the smallest size a line wraps. A table's row is never
// split between two pages: one that would be starts on the next page.
class ManualTypesetter final
{
public:
    static std::unique_ptr<QTextDocument> Typeset(const QString& markdown, QPagedPaintDevice& device);
    // The printed PDF with its text copying as it reads: Qt's fonts give a
    // tab the space's glyph, and the PDF's table from glyphs back to text
    // takes the lower of the two, so every space would copy as a tab. Only
    // that table changes, byte for byte, so the rest of the file holds.
    static QByteArray WithSpacesCopiedAsSpaces(QByteArray pdf);
    // Lays the document out on the device as QTextDocument::print does for a
    // document without a page size: the device's page with 2 cm margins.
    static void LayOutAsPrinted(QTextDocument& document, QPagedPaintDevice& device);
    // The text's right margin in the device's pixels, as laid out above.
    static qreal TextRight(QPagedPaintDevice& device);

    static constexpr qreal kSmallestCodeScale = 0.6; // of the body's size
};
