#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// Editing rules of the setup sheet that need no widget.
namespace SetupRules {

// The sheet's height with no device rows.
constexpr int DefaultHeight = 313;
// Rows are this far apart.
constexpr int RowPitch = 30;
// Most devices the sheet's count field takes: every row is two live fields, and
// a wall of more tiles than this shows nothing anyone can watch.
constexpr int MaxSheetDevices = 1000;
// Said whenever a count is cut to MaxSheetDevices, typed or read from a file.
QString TooManyDevicesMessage();
// Most grid columns a wall takes: with more, a tile on a wide screen is a few
// pixels across and the wall looks empty. All on screen gives at most 32 for
// MaxSheetDevices.
constexpr int MaxColumns = 100;
// Said whenever a column count is cut to MaxColumns, typed or read from a file.
QString TooManyColumnsMessage();
// Longest device name the sheet and the settings file take: a name is shown on
// its tile and written to the log on every connect attempt.
constexpr int MaxNameLength = 100;
// Longest address the settings file takes: the longest host name there can be.
constexpr int MaxAddressLength = 253;
// Rows the sheet builds for a settings file: its count or its device lines,
// whichever is more, and never more than MaxSheetDevices.
int SheetRowsFor(int count, qsizetype deviceLines);
// Why the sheet shows fewer rows than a file has device lines; empty when it shows them all.
QString DeviceLinesBeyondSheetMessage(qsizetype deviceLines);
// Height of the rows canvas once the row with this index was added or removed.
int CanvasHeightFor(int rowIndex);

// Column count after the user (or code) set it: 0 becomes 1, a count above 1
// and above the device count becomes the device count (1 with no device), and
// never more than MaxColumns.
int ClampColumns(int columns, int devices);
// Columns when all devices are to fit on screen: the rounded-up square root of
// the device count, clamped as above.
int AllOnScreenColumns(int devices);

// The sheet's new height after a row with rowIndex was added or removed, or
// nullopt when it keeps its height: below the limit it follows the rows both
// ways, at or above it only when it becomes smaller. limit is the available
// screen height less both title-bar allowances.
std::optional<int> SheetHeightAfterRowChange(int currentHeight, int rowIndex, int limit);

// Where the sheet's frame goes: centred on the host window's frame, 45 below
// its top, then moved back onto the available screen area so every edge of
// it can be seen; a sheet taller or wider than that area keeps its top or
// left edge on screen.
QPoint SheetTopLeft(const QRect& hostFrame, const QSize& sheetFrame, const QRect& available);
// topLeft moved just far enough for a frame of that size to lie within the
// available area (its top and left edge first); unchanged for an empty area.
QPoint OntoScreen(const QPoint& topLeft, const QSize& frame, const QRect& available);

// A dotted IPv4 address with all four numbers of one to three digits, each 0 to 255.
bool IsCompleteIPv4(const QString& text);

// The name as the user typed it: the settings file stores a comma in a name
// as U+201A so the line still splits in the right place.
QString NameForDisplay(const QString& stored);

} // namespace SetupRules
