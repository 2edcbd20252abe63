#include "tools/manual/ManualTypesetter.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QPagedPaintDevice>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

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

// Every table of the frame and of the frames within it, in the document's order.
void CollectTables(QTextFrame* frame, QList<QTextTable*>& tables)
{
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            tables.append(table);
        }
        CollectTables(child, tables);
    }
}

QList<QTextTable*> Tables(const QTextDocument& document)
{
    QList<QTextTable*> tables;
    CollectTables(document.rootFrame(), tables);
    return tables;
}

// Where a row's lines of text start and end on the laid-out document (a
// block's bounding box in a cell reaches down to the cell's end).
std::pair<qreal, qreal> RowExtent(const QTextDocument& laid, QTextTable& table, int row)
{
    qreal top = std::numeric_limits<qreal>::max();
    qreal bottom = std::numeric_limits<qreal>::lowest();
    for (int column = 0; column < table.columns(); ++column) {
        const QTextTableCell cell = table.cellAt(row, column);
        const QTextBlock last = cell.lastCursorPosition().block();
        for (QTextBlock block = cell.firstCursorPosition().block(); block.isValid(); block = block.next()) {
            const qreal y = laid.documentLayout()->blockBoundingRect(block).top();
            const QTextLayout* layout = block.layout();
            for (int i = 0; layout && i < layout->lineCount(); ++i) {
                top = std::min(top, y + layout->lineAt(i).y());
                bottom = std::max(bottom, y + layout->lineAt(i).y() + layout->lineAt(i).height());
            }
            if (block == last) {
                break;
            }
        }
    }
    return { top, bottom };
}

struct SplitRow
{
    qsizetype table = -1;
    int row = -1;
};

// The first row laid out across a page's end, if any.
SplitRow FirstSplitRow(const QTextDocument& document, QPagedPaintDevice& device)
{
    std::unique_ptr<QTextDocument> laid(document.clone());
    ManualTypesetter::LayOutAsPrinted(*laid, device);
    const qreal page = laid->pageSize().height();
    const QList<QTextTable*> tables = Tables(*laid);
    for (qsizetype t = 0; t < tables.size(); ++t) {
        for (int row = 0; row < tables[t]->rows(); ++row) {
            const auto [top, bottom] = RowExtent(*laid, *tables[t], row);
            const int first = int(top / page);
            // A row taller than a page breaks wherever it starts.
            if (first != int((bottom - 1) / page) && bottom - top < page * 0.8) {
                return { t, row };
            }
        }
    }
    return {};
}

// Moves the table's rows from row on into a table of their own after it,
// under a copy of its heading row, on the next page.
void ContinueOnNextPage(QTextTable& table, int row)
{
    const int rows = table.rows();
    QTextTableFormat format = table.format();
    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    QTextCursor after = table.lastCursorPosition();
    after.movePosition(QTextCursor::NextBlock);
    QTextTable* rest = after.insertTable(1 + rows - row, table.columns(), format);
    const auto copy = [&](int from, int to) {
        for (int column = 0; column < table.columns(); ++column) {
            const QTextTableCell source = table.cellAt(from, column);
            QTextCursor content = source.firstCursorPosition();
            content.setPosition(source.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            QTextTableCell target = rest->cellAt(to, column);
            target.setFormat(source.format());
            target.firstCursorPosition().insertFragment(content.selection());
        }
    };
    copy(0, 0);
    for (int r = row; r < rows; ++r) {
        copy(r, 1 + r - row);
    }
    table.removeRows(row, rows - row);
}

// Moves each row that would be split between two pages to the next one, as
// the first row under the table's heading there; a table whose first rows
// would be split starts on the next page as a whole.
void KeepRowsWhole(QTextDocument& document, QPagedPaintDevice& device)
{
    // Each round moves one row down a page, never back: a bound for safety.
    for (int round = 0; round < 100; ++round) {
        const SplitRow split = FirstSplitRow(document, device);
        if (split.row < 0) {
            return;
        }
        QTextTable* table = Tables(document).at(split.table);
        if (split.row > 1) {
            ContinueOnNextPage(*table, split.row);
            continue;
        }
        QTextTableFormat format = table->format();
        if (format.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) {
            return;
        }
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        table->setFormat(format);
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
    KeepRowsWhole(*document, device);
    return document;
}

QByteArray ManualTypesetter::WithSpacesCopiedAsSpaces(QByteArray pdf)
{
    const QByteArray tab("<0009>");
    const QByteArray space("<0020>");
    for (const auto& [begin, end] :
        { std::pair("beginbfrange", "endbfrange"), std::pair("beginbfchar", "endbfchar") }) {
        qsizetype from = 0;
        while ((from = pdf.indexOf(begin, from)) >= 0) {
            const qsizetype to = pdf.indexOf(end, from);
            if (to < 0) {
                break;
            }
            for (qsizetype at = pdf.indexOf(tab, from); at >= 0 && at < to; at = pdf.indexOf(tab, at)) {
                pdf.replace(at, tab.size(), space);
            }
            from = to;
        }
    }
    return pdf;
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
