/*
 * Runs the device setup sheet, one at a time: a function-local QPointer holds the open sheet and
 * is cleared when it closes or is destroyed, so Instance() then builds a new one. ShowWithin()
 * parents the sheet to the host window, fills it from the settings file and places it on screen;
 * the field signals then rebuild the device rows, resize the sheet and keep the column count in
 * bounds. OK checks every address, writes the settings file and rebuilds the host's wall. The
 * colour and report-file dialogs go through replaceable hooks that answer by callback, so nothing
 * here waits for the user.
 */
#include "setup/SetupWindow.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "app/CrashReporter.h"
#include "app/ExceptionStack.h"
#include "app/ExtensionMethods.h"
#include "app/IPAddressTextField.h"
#include "app/MessageService.h"
#include "app/NumericTextField.h"
#include "app/OKCancelControl.h"
#include "app/VantrelConfig.h"
#include "app/VantrelModule.h"
#include "setup/DeviceSetupCC.h"
#include "setup/NICPopUpSubclass.h"
#include "setup/ProfileWindow.h"
#include "setup/SettingsFile.h"
#include "setup/SetupRules.h"
#include "setup/WallHost.h"
#include "setup/ZRQLoadWindow.h"
#include "setup/ZRQReport.h"
#include "ui_SetupWindow.h"

namespace {

// A QPointer becomes null by itself once the sheet is destroyed (it deletes itself on close), so
// no code has to forget a dead sheet.
QPointer<SetupWindow>& CurrentSheet()
{
    static QPointer<SetupWindow> sheet;
    return sheet;
}

// The default chooser opens a colour dialog that does not block and deletes itself when closed;
// choosing reports the colour, cancelling reports nullopt, so done runs once either way.
SetupWindow::ColorChooser& ColorChooserHook()
{
    static SetupWindow::ColorChooser chooser
        = [](QWidget* parent, const QColor& initial, const QString& prompt,
              std::function<void(std::optional<QColor>)> done) {
              auto* dialog = new QColorDialog(initial, parent);
              dialog->setWindowTitle(prompt);
              dialog->setAttribute(Qt::WA_DeleteOnClose);
              // The dialog is the connection's context, so these callbacks go away together with
              // it.
              QObject::connect(
                  dialog, &QColorDialog::colorSelected, dialog, [done](const QColor& color) { done(color); });
              QObject::connect(dialog, &QDialog::rejected, dialog, [done] { done(std::nullopt); });
              dialog->open();
          };
    return chooser;
}

// Only fileSelected calls done, so cancelling this default chooser calls nothing, as
// ReportFileChooser's contract allows. ExistingFile mode means only a file that exists can be
// chosen.
SetupWindow::ReportFileChooser& ReportFileChooserHook()
{
    static SetupWindow::ReportFileChooser chooser
        = [](QWidget* parent, std::function<void(const QString&)> done) {
              auto* dialog = new QFileDialog(parent, QStringLiteral("Select Report File"));
              dialog->setFileMode(QFileDialog::ExistingFile);
              dialog->setLabelText(QFileDialog::FileName, QStringLiteral("Report file:"));
              dialog->setToolTip(QStringLiteral("Please Select the ZRQConfig Report File to be loaded."));
              dialog->setAttribute(Qt::WA_DeleteOnClose);
              QObject::connect(
                  dialog, &QFileDialog::fileSelected, dialog, [done](const QString& path) { done(path); });
              dialog->open();
          };
    return chooser;
}

// The call stack of a failed save, in a new "VantrelCrashLog_<date>_<time>.txt"
// in the settings folder, beside the program's log: the program's own folder
// is not writable once installed.
CrashReporter::LogWrite WriteSaveCrashLog()
{
    const QByteArray content = ExceptionStack::Stack(std::exception_ptr()).join(QLatin1Char('\n')).toUtf8();
    return CrashReporter::WriteCrashLog(
        content, QDateTime::currentDateTime(), { VantrelModule::SettingsFolder });
}

// Read anew on each call, so a provider set through SetAdapterListProvider is used by the next OK.
AdapterListLoader::Provider AdapterProvider()
{
    return NICPopUpSubclass::DefaultAdapterProvider();
}

} // namespace

// A new sheet has no parent until ShowWithin gives it the host's window.
SetupWindow* SetupWindow::Instance()
{
    if (!CurrentSheet())
        CurrentSheet() = new SetupWindow();
    return CurrentSheet();
}

SetupWindow* SetupWindow::Current()
{
    return CurrentSheet();
}

void SetupWindow::SetAdapterListProvider(AdapterListLoader::Provider provider)
{
    NICPopUpSubclass::SetDefaultAdapterProvider(std::move(provider));
}

// The old chooser is handed back so that the caller can put it back later.
SetupWindow::ColorChooser SetupWindow::SetColorChooser(ColorChooser chooser)
{
    ColorChooser previous = std::move(ColorChooserHook());
    ColorChooserHook() = std::move(chooser);
    return previous;
}

SetupWindow::ReportFileChooser SetupWindow::SetReportFileChooser(ReportFileChooser chooser)
{
    ReportFileChooser previous = std::move(ReportFileChooserHook());
    ReportFileChooserHook() = std::move(chooser);
    return previous;
}

// m_inited stays false while the form is built and the signals are wired; it is set true only as
// the last step.
SetupWindow::SetupWindow()
    : m_ui(std::make_unique<Ui::SetupWindow>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Sheet | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setAttribute(Qt::WA_DeleteOnClose);
    // The sheet sets its own height; its width is fixed.
    setMinimumSize(440, 64);
    setMaximumSize(440, 32000);
    resize(440, SetupRules::DefaultHeight);
    m_ui->NICS->DoLoad = true;

    DeviceSetupCC* rows = m_ui->DeviceCC;
    connect(rows, &DeviceSetupCC::ControlAdded, this, &SetupWindow::DeviceCC_ControlAdded);
    connect(rows, &DeviceSetupCC::ControlsRemoved, this, &SetupWindow::DeviceCC_ControlsRemoved);
    // Only name and address edits in the rows set this flag; the count and column fields do not.
    connect(rows, &DeviceSetupCC::ContentsChanged, this, [this] {
        m_contentsChanged = true;
        // The platform's unsaved-changes mark, where the main window's title has room for it.
        if (m_hostWindow && m_hostWindow->windowTitle().contains(QLatin1String("[*]")))
            m_hostWindow->setWindowModified(true);
    });
    connect(
        m_ui->OKCancelControl1, &OKCancelControl::OKAction, this, &SetupWindow::OKCancelControl1_OKAction);
    connect(m_ui->OKCancelControl1, &OKCancelControl::CancelAction, this,
        &SetupWindow::OKCancelControl1_CancelAction);
    connect(m_ui->NumberDevices, &NumericTextField::NumberChanged, this,
        &SetupWindow::NumberDevices_NumberChanged);
    connect(m_ui->NumberDevices, &NumericTextField::LostFocus, this, &SetupWindow::NumberDevices_LostFocus);
    connect(m_ui->NICS, &NICPopUpSubclass::Change, this, &SetupWindow::NICS_Change);
    connect(m_ui->NumColumns, &NumericTextField::NumberChanged, this, &SetupWindow::NumColumns_NumberChanged);
    connect(m_ui->AllOnScreen, &QCheckBox::toggled, this, &SetupWindow::AllOnScreen_Action);
    connect(m_ui->LoadZRQButton, &QPushButton::clicked, this, &SetupWindow::LoadZRQ_Action);
    connect(m_ui->SetTextColor, &QPushButton::clicked, this, &SetupWindow::SetTextColor_Action);
    connect(m_ui->ChangeProfile, &QPushButton::clicked, this, &SetupWindow::ChangeProfile_Action);
    // The two captions are watched so that clicking them toggles their check boxes (see
    // eventFilter).
    m_ui->Label1->installEventFilter(this);
    m_ui->Label2->installEventFilter(this);
    m_inited = true;
}

SetupWindow::~SetupWindow() = default;

// setParent is given the sheet's current flags because setParent alone resets a widget's window
// flags. LoadData runs before KeepOnScreen so that the placement sees the height the loaded rows
// gave the sheet, and the modality is set before show so that it takes effect.
void SetupWindow::ShowWithin(WallHost* host, int /*facing*/)
{
    m_host = host;
    m_hostWindow = host ? host->HostWindow() : nullptr;
    if (m_hostWindow && parentWidget() != m_hostWindow)
        setParent(m_hostWindow, windowFlags());
    // Cancel puts back the colour the wall had; the chooser changes it at once.
    m_textColourAtOpen = VantrelModule::TextColors;
    LoadData();
    KeepOnScreen();
    setWindowModality(Qt::WindowModal);
    // The fields report a number as they open; that is not an edit.
    m_inited = false;
    show();
    m_inited = true;
    setFocus(Qt::OtherFocusReason);
}

// m_host is a plain pointer; it is handed out only while the QPointer to its window is still set.
WallHost* SetupWindow::CallingWindow() const
{
    return m_hostWindow ? m_host : nullptr;
}

DeviceSetupCC* SetupWindow::DeviceCC() const
{
    return m_ui->DeviceCC;
}

// Every way the sheet closes ends here: OK through accept, Cancel and Change Profile through
// reject. Clearing the pointer first lets Instance build a fresh sheet. A rejected sheet puts back
// the colour saved in ShowWithin, which undoes any choice made with the colour chooser.
void SetupWindow::done(int result)
{
    if (CurrentSheet() == this)
        CurrentSheet().clear();
    m_ui->NICS->LoadThread()->Kill();
    if (result == QDialog::Rejected && m_textColourAtOpen)
        VantrelModule::TextColors = *m_textColourAtOpen;
    QDialog::done(result);
}

// With no settings path the sheet keeps its defaults. Only CannotRead is reported; any other
// status that is not Read leaves the sheet silently as built.
void SetupWindow::LoadData()
{
    const QString path = VantrelModule::EffectiveSettingsFile();
    if (path.isEmpty())
        return;
    const SettingsFile::ReadResult settings = SettingsFile::Read(path);
    if (settings.Status == SettingsFile::ReadStatus::CannotRead) {
        MessageService::Show(this, settings.Problem);
        return;
    }
    if (settings.Status != SettingsFile::ReadStatus::Read)
        return;

    const SettingsData& data = settings.Data;
    // The adapter popup has no rows yet on a new sheet: nothing to select.
    // More device lines than the count asks for: every line keeps its row, up
    // to the sheet's own bound.
    const int rows = SetupRules::SheetRowsFor(data.NumberOfDevices, data.Devices.size());
    m_ui->NumberDevices->SetNum(rows);
    m_ui->DeviceCC->NumDevices = rows;
    m_ui->DeviceCC->CreateControls(rows);
    m_ui->NumColumns->SetNum(data.NumberOfColumns);
    m_ui->AllOnScreen->setChecked(data.AllOnScreen);
    if (data.LabelsVisible)
        m_ui->LabelsVisible->setChecked(*data.LabelsVisible);
    if (data.TextColor)
        VantrelModule::TextColors = *data.TextColor;
    // Bounded by both the lines and the rows, so a file with fewer lines than rows leaves the
    // extra rows blank.
    for (int i = 0; i < data.Devices.size() && i < rows; ++i) {
        m_ui->DeviceCC->DeviceName[i]->setText(SetupRules::NameForDisplay(data.Devices[i].Name));
        m_ui->DeviceCC->DeviceIPAddy[i]->setText(data.Devices[i].IPAddress);
    }
    // The file's own problem and the rows-left-out note share one message box; whichever is empty
    // is dropped, and with both empty nothing is shown.
    QStringList problems { settings.Problem, SetupRules::DeviceLinesBeyondSheetMessage(data.Devices.size()) };
    problems.removeAll(QString());
    if (!problems.isEmpty())
        MessageService::Show(this, problems.join(QStringLiteral("\n\n")));
}

// Every row's address is checked before anything else, so one bad row stops the save with the file
// untouched. The first bad row gets the focus and a 1-based number in the message, for example:
// Device row 3 ("Cam") has no complete IPv4 address ("10.0.1").
void SetupWindow::OKCancelControl1_OKAction()
{
    DeviceSetupCC* rows = m_ui->DeviceCC;
    // Refused before anything is written.
    for (int i = 0; i < rows->NumberControls(); ++i) {
        const QString address = rows->IPAddy(i)->text();
        if (!SetupRules::IsCompleteIPv4(address)) {
            const QString name = rows->DeviceName[i]->text();
            MessageService::Show(this,
                QStringLiteral("Device row %1%2 has no complete IPv4 address (\"%3\"). Please "
                               "enter all four numbers; nothing was saved.")
                    .arg(i + 1)
                    .arg(name.isEmpty() ? QString() : QStringLiteral(" (\"%1\")").arg(name))
                    .arg(address));
            rows->IPAddy(i)->setFocus(Qt::OtherFocusReason);
            return;
        }
    }

    qDebug() << "Starting NIC Selection";
    SettingsData data;
    // Without a provider the index is looked up in an empty adapter list.
    const AdapterListLoader::Provider provider = AdapterProvider();
    data.NicIndex = SettingsFile::AdapterIndexFor(
        VantrelModule::SelectedNic, provider ? provider() : NetworkAdapterList {});

    // Fixed in the field itself before data reads it below, so an empty or 0 field is saved as 1
    // column.
    if (m_ui->NumColumns->text().isEmpty() || m_ui->NumColumns->Num() == 0)
        m_ui->NumColumns->SetNum(1);

    const QString path = VantrelModule::EffectiveSettingsFile();
    qDebug() << (VantrelModule::SettingsFile.isEmpty() ? "Settings File Nil" : "Settings File Not Nil");
    qDebug() << "Settings: " << QDir::toNativeSeparators(path);
    // The sheet stays open with its entries, as the error text says.
    if (path.isEmpty()) {
        ShowSaveError(QStringLiteral("NoSettingsFolder"),
            QStringLiteral("No settings file can be named: the settings folder could not be created."));
        return;
    }

    data.NumberOfDevices = rows->NumberControls();
    data.NumberOfColumns = m_ui->NumColumns->Num();
    data.AllOnScreen = m_ui->AllOnScreen->isChecked();
    data.LabelsVisible = m_ui->LabelsVisible->isChecked();
    for (int i = 0; i < rows->NumberControls(); ++i)
        data.Devices.append({ rows->DeviceName[i]->text(), rows->IPAddy(i)->text() });
    data.TextColor = VantrelModule::TextColors;

    // Checked before writing: "kept" is said only when a file existed before and is still a file
    // afterwards.
    const bool hadFile = QFileInfo(path).isFile();
    const FileWriteResult written = SettingsFile::Write(path, data);
    if (!written.Ok) {
        // The write replaces the file only once complete, so a file that was
        // there still is.
        QString outcome = QStringLiteral("No settings file was written.");
        if (QFileInfo(path).isDir())
            outcome = QStringLiteral(
                "No settings file was written: a folder of that name stands where the file belongs.");
        else if (hadFile && QFileInfo(path).isFile())
            outcome = QStringLiteral("The previous file was kept.");
        ShowSaveError(QStringLiteral("IOException"),
            QStringLiteral("The settings file \"%1\" could not be saved: %2\n%3")
                .arg(QDir::toNativeSeparators(path), written.Error, outcome));
        return;
    }

    // The file is already written at this point, so the message says so, and the sheet stays open.
    WallHost* host = CallingWindow();
    if (host == nullptr) {
        ShowSaveError(QStringLiteral("NilObjectException"),
            QStringLiteral("The settings were saved to \"%1\", but the main window is gone, so the "
                           "preview wall was not rebuilt.")
                .arg(QDir::toNativeSeparators(path)));
        return;
    }
    // The wall is emptied first, given the new column and layout settings, then reloaded from the
    // file just written and only then resized to it.
    host->CloseAllDevices();
    host->SetDeviceColumns(data.NumberOfColumns);
    host->SetAllOnScreen(data.AllOnScreen);
    host->LoadData();
    host->DoResize(true);
    host->CheckWindowSize(true);
    accept();
}

// The crash log has three outcomes: written with a path, tried and failed with the path and error,
// or not tried because there is no settings folder.
void SetupWindow::ShowSaveError(const QString& type, const QString& message)
{
    // The log comes first, so the message can say where it is.
    const CrashReporter::LogWrite log = WriteSaveCrashLog();
    QString logText;
    if (!log.Path.isEmpty())
        logText
            = QStringLiteral("A crash log was written to \"%1\".").arg(QDir::toNativeSeparators(log.Path));
    else if (!log.Tried.isEmpty())
        logText = QStringLiteral("No crash log could be written to \"%1\": %2.")
                      .arg(QDir::toNativeSeparators(log.Tried), log.Error);
    else
        logText = QStringLiteral("No crash log could be written: there is no settings folder.");
    // The log keeps what the box shows once it is dismissed.
    qWarning().noquote() << QStringLiteral("Setup sheet: the settings were not saved (%1): %2 %3")
                                .arg(type, message.simplified(), logText);

    // With no support address configured, the text names no address.
    const QString support = VantrelConfig::Current().SupportEmail;
    QString text
        = QStringLiteral("There was an error of type %1 that occurred.  The error message is: \n\n%2\n\n"
                         "Your entries are still in the window: correct the problem and press OK again, or "
                         "press Cancel to close it without saving.\n\n")
              .arg(type, message);
    text += logText + QStringLiteral("  ");
    text += support.isEmpty()
        ? QStringLiteral("If this continues to happen, please contact Brimvale support.")
        : QStringLiteral("If this continues to happen, please contact support at %1.").arg(support);
    MessageService::Show(this, text, {}, MessageService::Kind::Error);
}

void SetupWindow::OKCancelControl1_CancelAction()
{
    reject();
}

// For example, a 1040-pixel available height with a 28-pixel title bar gives 984. With no screen
// the available height counts as 0, so the limit is negative.
int SetupWindow::ScreenLimit() const
{
    const QScreen* screen = this->screen();
    const int available = screen ? screen->availableGeometry().height() : 0;
    // One title bar for the sheet and one for the main window.
    return available - 2 * ExtensionMethods::TItleBarHeight();
}

// For example, after the first show a frame 341 high on a 313-high sheet counts a 28-pixel title
// bar; before it, frame and sheet are the same height and the allowance is used. The width takes
// whichever of frame and sheet is wider.
QSize SetupWindow::FrameSize() const
{
    // The title bar is the frame's; before the first show there is none yet,
    // so the usual allowance stands in for it.
    const QRect frame = frameGeometry();
    const int titleBar
        = frame.height() > height() ? frame.height() - height() : ExtensionMethods::TItleBarHeight();
    return { std::max(frame.width(), width()), height() + titleBar };
}

// Before the first show the sheet may not be on the host's screen yet, so the host window's screen
// is asked.
QRect SetupWindow::AvailableArea() const
{
    const QScreen* screen = isVisible() || !m_hostWindow ? this->screen() : m_hostWindow->screen();
    return screen ? screen->availableGeometry() : QRect();
}

// Without a host window the sheet stays where it is.
void SetupWindow::KeepOnScreen()
{
    if (!m_hostWindow)
        return;
    move(SetupRules::SheetTopLeft(m_hostWindow->frameGeometry(), FrameSize(), AvailableArea()));
}

// The sheet is resized only when SheetHeightAfterRowChange gives a height; when it keeps its
// height the rows area does not grow and its position is not checked again.
void SetupWindow::DeviceCC_ControlAdded(int index)
{
    if (const std::optional<int> height
        = SetupRules::SheetHeightAfterRowChange(this->height(), index, ScreenLimit())) {
        resize(width(), *height);
        // A taller sheet may now reach past the screen's bottom.
        move(SetupRules::OntoScreen(frameGeometry().topLeft(), FrameSize(), AvailableArea()));
    }
}

// Back to the height with no device rows, however many rows were removed.
void SetupWindow::DeviceCC_ControlsRemoved()
{
    resize(width(), SetupRules::DefaultHeight);
}

// The rows area is the sheet's height less 268: 45 pixels at the default 313, 75 at 343. The OK
// and Cancel control sits 54 above the bottom, at 259 on a default sheet.
void SetupWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The rows grow with the sheet; the buttons keep their distance to its bottom.
    const int h = height();
    m_ui->DeviceCC->setGeometry(0, 189, width(), h - (SetupRules::DefaultHeight - 45));
    m_ui->OKCancelControl1->move(228, h - 54);
    m_ui->LoadZRQButton->move(35, h - 67);
    m_ui->ChangeProfile->move(34, h - 35);
}

// Ignored while m_inited is false. A count above the bound is cut, for example 1500 to 1000, and
// written back to the field before the rows are built, so the field and the rows agree.
void SetupWindow::NumberDevices_NumberChanged()
{
    if (!m_inited)
        return;
    int count = m_ui->NumberDevices->Num();
    if (count > SetupRules::MaxSheetDevices) {
        count = SetupRules::MaxSheetDevices;
        m_ui->NumberDevices->SetText(QString::number(count));
        MessageService::Show(this, SetupRules::TooManyDevicesMessage());
    }
    m_ui->DeviceCC->NumDevices = count;
    m_ui->DeviceCC->CreateControls(count);
    // The column count follows a smaller wall instead of keeping a stale value.
    if (m_ui->AllOnScreen->isChecked())
        AllOnScreen_Action();
    else if (m_ui->NumColumns->Num() > std::max(count, 1))
        m_ui->NumColumns->SetNum(SetupRules::ClampColumns(m_ui->NumColumns->Num(), count));
}

void SetupWindow::NumberDevices_LostFocus()
{
    m_ui->DeviceCC->ResetControlArrays();
}

void SetupWindow::NICS_Change()
{
    // Only an index that holds an adapter replaces the selection; otherwise the previous adapter
    // stays selected.
    if (const std::optional<NetworkAdapter> adapter = m_ui->NICS->AdapterAt(m_ui->NICS->currentIndex()))
        VantrelModule::SelectedNic = adapter;
}

// The field is rewritten when clamping changed the number or its text is not the clamped number's
// digits. The message is shown only when the column bound itself did the cutting: 150 columns for
// 1000 devices becomes 100 with a message, while 150 for 40 devices becomes 40 without one.
void SetupWindow::NumColumns_NumberChanged()
{
    if (!m_inited)
        return;
    const int columns = m_ui->NumColumns->Num();
    const int clamped = SetupRules::ClampColumns(columns, m_ui->NumberDevices->Num());
    if (clamped != columns || m_ui->NumColumns->text() != QString::number(clamped))
        m_ui->NumColumns->SetNum(clamped);
    if (columns > SetupRules::MaxColumns && clamped == SetupRules::MaxColumns)
        MessageService::Show(this, SetupRules::TooManyColumnsMessage());
}

// Called by the check box and directly by other handlers, so it reads the box instead of taking
// the toggled value. For example, 10 devices give ceil(3.16) = 4 columns. Unticking only enables
// the field again and keeps its last value.
void SetupWindow::AllOnScreen_Action()
{
    const bool ticked = m_ui->AllOnScreen->isChecked();
    m_ui->NumColumns->setEnabled(!ticked);
    m_ui->ColumnsLabel->setEnabled(!ticked);
    if (ticked) {
        const int devices = m_ui->NumberDevices->Num();
        m_ui->NumColumns->SetNum(devices > 0 ? int(std::ceil(std::sqrt(double(devices)))) : 0);
    }
}

bool SetupWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The captions toggle their boxes: the press is taken so that the release,
    // wherever it happens, comes back to the label.
    if (watched == m_ui->Label1 || watched == m_ui->Label2) {
        if (event->type() == QEvent::MouseButtonPress)
            return true;
        if (event->type() == QEvent::MouseButtonRelease) {
            QCheckBox* box = watched == m_ui->Label1 ? m_ui->AllOnScreen : m_ui->LabelsVisible;
            box->setChecked(!box->isChecked());
            return true;
        }
    }
    // Events of other watched objects, and other event types on the captions, go on to the base
    // class.
    return QDialog::eventFilter(watched, event);
}

// The default chooser does not block, so the callback may run after this returns. The choice takes
// effect at once; cancelling the sheet later puts the old colour back in done.
void SetupWindow::SetTextColor_Action()
{
    ColorChooserHook()(this, VantrelModule::TextColors,
        QStringLiteral("Please select a color for the text and overlays"), [](std::optional<QColor> color) {
            // Cancelling keeps the colour that was set.
            if (color)
                VantrelModule::TextColors = *color;
        });
}

// The sheet may be closed and deleted before the chooser answers, so the callback holds it through
// a QPointer and does nothing once it is gone.
void SetupWindow::LoadZRQ_Action()
{
    auto* chooser = new ZRQLoadWindow(this);
    QPointer<SetupWindow> self(this);
    chooser->RunDialog([self](const QString& kind) {
        if (self)
            self->LoadZRQ(kind);
    });
}

// The second step of the import: after the kind is chosen, ask for the report file. An empty path
// does nothing.
void SetupWindow::LoadZRQ(const QString& kind)
{
    if (kind.isEmpty())
        return; // the chooser was closed without a choice
    QPointer<SetupWindow> self(this);
    ReportFileChooserHook()(this, [self, kind](const QString& path) {
        if (self && !path.isEmpty())
            self->LoadZRQFile(kind, path);
    });
}

void SetupWindow::LoadZRQFile(const QString& kind, const QString& path)
{
    // The whole report is read and matched before the sheet changes.
    const ZRQReport::ReadResult report = ZRQReport::Read(path, kind);
    if (!report.Ok) {
        MessageService::Show(this, report.Problem);
        return;
    }
    // The report's reader already keeps to the sheet's bound.
    const int count = int(report.Entries.size());
    DeviceSetupCC* rows = m_ui->DeviceCC;
    // The rows are built from the field's value read back after setting its text, so the field and
    // the rows agree.
    rows->RemoveControls();
    m_ui->NumberDevices->SetText(QString::number(count));
    rows->CreateControls(m_ui->NumberDevices->Num());
    for (int i = 0; i < count; ++i) {
        rows->DeviceName[i]->setText(report.Entries[i].first);
        rows->DeviceIPAddy[i]->setText(report.Entries[i].second);
    }
    // Ticked after the count is in, so the columns follow the imported devices.
    if (m_ui->AllOnScreen->isChecked())
        AllOnScreen_Action();
    else
        m_ui->AllOnScreen->setChecked(true);
    // A report that still loaded may carry a note; it is shown after the import.
    if (!report.Problem.isEmpty())
        MessageService::Show(this, report.Problem);
}

// The profile window opens where the sheet's frame is and gets the same host. The sheet is then
// rejected, so, as with Cancel, the colour is put back and nothing is saved.
void SetupWindow::ChangeProfile_Action()
{
    m_ui->NICS->LoadThread()->Kill();
    ProfileWindow* chooser = ProfileWindow::Instance();
    chooser->ShowFromSheet(frameGeometry(), CallingWindow());
    reject();
}
