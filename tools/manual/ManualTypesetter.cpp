#include "tools/manual/ManualTypesetter.h"

#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPagedPaintDevice>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

namespace {

constexpr qreal kBodyPoints = 10;

// The margin QTextDocument::print gives the root frame: 2 cm in the layout's
// units, which are 96 to the inch whatever the device.
constexpr qreal kLayoutDpi = 96;
int PrintMargin()
{
    return int((2 / 2.54) * kLayoutDpi);
}

bool IsCode(const QTextBlock& block)
{
    return block.blockFormat().nonBreakableLines()
        || block.blockFormat().hasProperty(QTextFormat::BlockCodeFence);
}

// How far the widest code line ends past the text's right margin, as a
// fraction of its width; 1 when every code line fits.
qreal CodeFit(const QTextDocument& document, QPagedPaintDevice& device)
{
    std::unique_ptr<QTextDocument> laid(document.clone());
    ManualTypesetter::LayOutAsPrinted(*laid, device);
    const qreal right = ManualTypesetter::TextRight(device);
    qreal fit = 1;
    for (QTextBlock block = laid->begin(); block.isValid(); block = block.next()) {
        if (!IsCode(block) || !block.layout()) {
            continue;
        }
        const qreal left = laid->documentLayout()->blockBoundingRect(block).left();
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            const qreal width = line.naturalTextWidth();
            if (width > 0 && left + line.x() + width > right) {
                fit = std::min(fit, (right - left - line.x()) / width);
            }
        }
    }
    return fit;
}

void SetCodeFont(QTextDocument& document, qreal points, bool wrap)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!IsCode(block)) {
            continue;
        }
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setFontPointSize(points);
        cursor.mergeCharFormat(format);
        cursor.mergeBlockCharFormat(format);
        if (wrap) {
            QTextBlockFormat blockFormat = block.blockFormat();
            blockFormat.setNonBreakableLines(false);
            cursor.setBlockFormat(blockFormat);
        }
    }
}

} // namespace

std::unique_ptr<QTextDocument> ManualTypesetter::Typeset(const QString& markdown, QPagedPaintDevice& device)
{
    auto document = std::make_unique<QTextDocument>();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(kBodyPoints);
    document->setDefaultFont(font);
    document->setMarkdown(markdown);
    document->setDocumentMargin(0);

    const qreal fit = CodeFit(*document, device);
    if (fit < 1) {
        // A little under the exact fit: the layout rounds to the device's pixels.
        const qreal scale = std::max(kSmallestCodeScale, fit * 0.98);
        SetCodeFont(*document, kBodyPoints * scale, false);
        if (CodeFit(*document, device) < 1) {
            SetCodeFont(*document, kBodyPoints * scale, true);
        }
    }
    return document;
}

void ManualTypesetter::LayOutAsPrinted(QTextDocument& document, QPagedPaintDevice& device)
{
    document.documentLayout()->setPaintDevice(&device);
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setMargin(PrintMargin());
    document.rootFrame()->setFrameFormat(frame);
    document.setPageSize(QSizeF(device.width(), device.height()));
}

qreal ManualTypesetter::TextRight(QPagedPaintDevice& device)
{
    return device.width() - PrintMargin() * device.logicalDpiX() / kLayoutDpi;
}
