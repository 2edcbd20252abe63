/*
 * Runs the profile chooser: a three-column table of name, path and tick, built with the default
 * settings file as row 0, where ticking any row unticks the rest. The constructor lays out
 * fixed-place controls and fills the table from the profiles file. Add Profile asks for a name,
 * then a file location through the replaceable save chooser. OK writes every row back to the
 * profiles file, points VantrelModule::SettingsFile at the first ticked row, closes, and may
 * reopen the setup sheet. Closing in any way clears the shared instance and schedules deletion.
 */
#include "setup/ProfileWindow.h"

#include <cmath>

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include "app/ExtensionMethods.h"
#include "app/MessageService.h"
#include "app/VantrelModule.h"
#include "setup/ProfilesFile.h"
#include "setup/SettingsFile.h"
#include "setup/SetupWindow.h"
#include "setup/UserDialog.h"
#include "setup/WallHost.h"

namespace {

constexpr int NameColumn = 0;
constexpr int PathColumn = 1;
constexpr int SelectedColumn = 2;

// Weak, so it turns null once a closed chooser is deleted, and Instance then builds a new one.
QPointer<ProfileWindow>& CurrentInstance()
{
    static QPointer<ProfileWindow> instance;
    return instance;
}

ProfileWindow::SaveFileChooser& SaveChooser()
{
    // Default chooser: a save dialog opened on the suggested folder and file name, deleted when it
    // closes. done runs only on fileSelected, so cancelling calls nothing; the dialog is the
    // connection's context, so the lambda goes with it.
    static ProfileWindow::SaveFileChooser chooser
        = [](QWidget* parent, const QString& suggestedPath, std::function<void(const QString&)> done) {
              auto* dialog = new QFileDialog(
                  parent, QStringLiteral("Select the name and location for the new Vantrel Profile."));
              dialog->setAcceptMode(QFileDialog::AcceptSave);
              dialog->setDirectory(QFileInfo(suggestedPath).absolutePath());
              dialog->selectFile(QFileInfo(suggestedPath).fileName());
              dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Set Profile Location"));
              dialog->setAttribute(Qt::WA_DeleteOnClose);
              QObject::connect(
                  dialog, &QFileDialog::fileSelected, dialog, [done](const QString& path) { done(path); });
              dialog->open();
          };
    return chooser;
}

// Mixed maps to a partial tick; NotSelected and any value outside the enum give Unchecked.
Qt::CheckState CheckStateFor(ProfileState state)
{
    switch (state) {
    case ProfileState::Selected:
        return Qt::Checked;
    case ProfileState::Mixed:
        return Qt::PartiallyChecked;
    case ProfileState::NotSelected:
        break;
    }
    return Qt::Unchecked;
}

// The inverse of CheckStateFor; a check state outside the three gives NotSelected.
ProfileState StateFor(Qt::CheckState state)
{
    switch (state) {
    case Qt::Checked:
        return ProfileState::Selected;
    case Qt::PartiallyChecked:
        return ProfileState::Mixed;
    case Qt::Unchecked:
        break;
    }
    return ProfileState::NotSelected;
}

} // namespace

// A new chooser is built only when none is current, so repeated calls while one is open return the
// same window.
ProfileWindow* ProfileWindow::Instance()
{
    QPointer<ProfileWindow>& instance = CurrentInstance();
    if (!instance)
        instance = new ProfileWindow();
    return instance;
}

ProfileWindow::SaveFileChooser ProfileWindow::SetSaveFileChooser(SaveFileChooser chooser)
{
    // Moving the old chooser out before storing the new one lets a caller put it back later by
    // passing the returned value.
    SaveFileChooser previous = std::move(SaveChooser());
    SaveChooser() = std::move(chooser);
    return previous;
}

QPoint ProfileWindow::PositionFor(int left, int width, int top, int ownWidth)
{
    // Centres this window on the given span: left 100, width 801, top 50 and ownWidth 726 give x =
    // 100 + 401 - 363 = 138 and y = 50 + 30 = 80.
    const int x = left + int(std::ceil(width * 0.5)) - int(std::ceil(ownWidth * 0.5));
    return { x, top + 30 };
}

void ProfileWindow::SetPosition(int left, int width, int top)
{
    move(PositionFor(left, width, top, this->width()));
}

int ProfileWindow::RunDialog()
{
    return exec();
}

void ProfileWindow::ShowFromSheet(const QRect& sheetFrame, WallHost* host)
{
    m_host = host;
    // Only the host window is held through a QPointer; OK uses m_host only while that window still
    // exists.
    m_hostWindow = host ? host->HostWindow() : nullptr;
    SetPosition(sheetFrame.left(), sheetFrame.width(), sheetFrame.top());
    show();
}

void ProfileWindow::done(int result)
{
    QDialog::done(result);
    // A later use builds a fresh chooser from the profiles file.
    if (CurrentInstance() == this)
        CurrentInstance().clear();
    // Deferred, so code still running in this window after done, such as the rest of the OK
    // handler, can use its members.
    deleteLater();
}

ProfileWindow::ProfileWindow()
{
    setObjectName(QStringLiteral("ProfileWindow"));
    setWindowTitle(QStringLiteral("Select Settings File to Use"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
        | Qt::WindowMinMaxButtonsHint);
    resize(DesignWidth, DesignHeight);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(102, 102, 102));
    setPalette(palette);
    setAutoFillBackground(true);

    // Fixed places: resizing the window neither moves nor stretches the controls.
    m_profileList = new QTableWidget(0, 3, this);
    m_profileList->setObjectName(QStringLiteral("ProfileList"));
    m_profileList->setGeometry(20, 43, 686, 259);
    m_profileList->setHorizontalHeaderLabels(
        { QStringLiteral("Profile Name"), QStringLiteral("Profile Path"), QStringLiteral("Selected") });
    m_profileList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_profileList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_profileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_profileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_profileList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_profileList->setShowGrid(false);
    m_profileList->verticalHeader()->hide();
    m_profileList->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The inner width is split 25/65/10 by integer division: with a frame width of 1 it is 684,
    // giving 171, 444 and 68 pixels, one pixel short of the whole.
    const int listWidth = 686 - 2 * m_profileList->frameWidth();
    m_profileList->setColumnWidth(NameColumn, listWidth * 25 / 100);
    m_profileList->setColumnWidth(PathColumn, listWidth * 65 / 100);
    m_profileList->setColumnWidth(SelectedColumn, listWidth * 10 / 100);
    // Every check-state change, from a click or from setCheckState in code, reaches
    // ProfileList_CellAction.
    connect(m_profileList, &QTableWidget::itemChanged, this,
        [this](QTableWidgetItem* item) { ProfileList_CellAction(item); });

    // The two segments act as push buttons.
    m_addButton = new QPushButton(QStringLiteral("Add Profile"), this);
    m_addButton->setObjectName(QStringLiteral("AddProfile"));
    m_addButton->setGeometry(20, 333, 121, 24);
    m_addButton->setAutoDefault(false);
    connect(m_addButton, &QPushButton::clicked, this, [this] { AddNewProfile(); });

    m_removeButton = new QPushButton(QStringLiteral("Remove Profile"), this);
    m_removeButton->setObjectName(QStringLiteral("RemoveProfile"));
    m_removeButton->setGeometry(20 + 121, 333, 121, 24);
    m_removeButton->setAutoDefault(false);
    connect(m_removeButton, &QPushButton::clicked, this, [this] { RemoveProfile(); });

    // OK answers Return, Cancel answers Escape (QDialog's reject).
    m_okButton = new QPushButton(QStringLiteral("OK"), this);
    m_okButton->setObjectName(QStringLiteral("OKButton"));
    m_okButton->setGeometry(494 + 20, 333 + 14, 80, 20);
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, [this] { OKCancelControl1_OKAction(); });

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
    m_cancelButton->setGeometry(494 + 112, 333 + 14, 80, 20);
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { OKCancelControl1_CancelAction(); });

    Event_Open();
}

void ProfileWindow::Event_Open()
{
    // The folder is made on first use; if that still leaves it empty, the default row gets an
    // empty path.
    if (VantrelModule::SettingsFolder.isEmpty())
        VantrelModule::SettingsFolder = ExtensionMethods::CreateQRLPrefsFolder(QStringLiteral("Vantrel"));

    const QString defaultPath = VantrelModule::SettingsFolder.isEmpty()
        ? QString()
        : QDir::toNativeSeparators(QDir(VantrelModule::SettingsFolder).filePath(SettingsFile::FileName()));
    // Row 0 starts ticked; a stored row that is ticked unticks it when added, so the default file
    // stays ticked only when no stored line selects another profile.
    AddRow(ProfilesFile::DefaultProfileName(), defaultPath, Qt::Checked);

    const ProfilesFile::ReadResult profiles
        = ProfilesFile::Read(ProfilesFile::PathIn(VantrelModule::SettingsFolder));
    for (const ProfileEntry& entry : profiles.Entries) {
        // The default row is always built afresh; its stored line only says
        // whether it is the one in use.
        if (entry.Name == ProfilesFile::DefaultProfileName()) {
            if (entry.State == ProfileState::Selected)
                m_profileList->item(0, SelectedColumn)->setCheckState(Qt::Checked);
            continue;
        }
        AddRow(entry.Name, entry.Path, CheckStateFor(entry.State));
    }
    if (!profiles.Problem.isEmpty())
        ShowMessage(profiles.Problem);
}

void ProfileWindow::AddRow(const QString& name, const QString& path, Qt::CheckState state)
{
    const int row = m_profileList->rowCount();
    m_profileList->insertRow(row);
    auto* nameItem = new QTableWidgetItem(name);
    auto* pathItem = new QTableWidgetItem(path);
    pathItem->setToolTip(path); // the whole path, even when the column is narrow
    auto* selectedItem = new QTableWidgetItem();
    // The third item holds only the tick: checkable and selectable, with no editable text.
    selectedItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    m_profileList->setItem(row, NameColumn, nameItem);
    m_profileList->setItem(row, PathColumn, pathItem);
    // The tick is set only after the item is in the table, since only then does its change emit
    // itemChanged.
    m_profileList->setItem(row, SelectedColumn, selectedItem);
    // Ticking this row clears the others, as a click would.
    selectedItem->setCheckState(state);
}

void ProfileWindow::ProfileList_CellAction(QTableWidgetItem* item)
{
    // Only a new full tick in the Selected column acts; unticking, partial ticks and other columns
    // change nothing.
    if (m_updatingChecks || item == nullptr || item->column() != SelectedColumn
        || item->checkState() != Qt::Checked)
        return;
    // The setCheckState calls below re-enter this handler through itemChanged; the flag makes them
    // return at once.
    m_updatingChecks = true;
    for (int row = 0; row < m_profileList->rowCount(); ++row) {
        QTableWidgetItem* other = m_profileList->item(row, SelectedColumn);
        if (other != nullptr && other != item)
            other->setCheckState(Qt::Unchecked);
    }
    m_updatingChecks = false;
}

void ProfileWindow::AddNewProfile()
{
    // The window may close and delete itself while the prompt or the file chooser is open; each
    // callback checks this weak pointer first.
    QPointer<ProfileWindow> self(this);
    auto* prompt = new UserDialog(this);
    prompt->setWindowTitle(QStringLiteral("New Profile"));
    prompt->RunDialog(QStringLiteral("Please enter a Name for the new Profile"), [self](const QString& name) {
        // A cancelled prompt adds nothing.
        if (!self || name == UserDialog::CancelMarker())
            return;
        const QString suggested = ProfilesFile::SuggestedPath(VantrelModule::SettingsFolder, name);
        // The chooser is looked up when the name arrives, so one set by SetSaveFileChooser in the
        // meantime is the one used.
        SaveChooser()(self, suggested, [self, name](const QString& path) {
            if (self && !path.isEmpty())
                self->AddProfileRow(name, path);
        });
    });
}

void ProfileWindow::AddProfileRow(const QString& name, const QString& path)
{
    // The file itself is written the first time settings are saved for it.
    AddRow(name, QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), Qt::Unchecked);
}

void ProfileWindow::RemoveProfile()
{
    const QList<QTableWidgetItem*> selected = m_profileList->selectedItems();
    if (selected.isEmpty()) {
        ShowMessage(QStringLiteral("No Row was Selected for Deletion"));
        return;
    }
    // Selection is single and whole-row, so every selected item shares one row, and that row is
    // removed.
    m_profileList->removeRow(selected.first()->row());
}

void ProfileWindow::OKCancelControl1_OKAction()
{
    QList<ProfileEntry> entries;
    std::optional<QString> chosen;
    // Every row is written back, the default one included, with partial ticks stored as Mixed.
    for (int row = 0; row < m_profileList->rowCount(); ++row) {
        ProfileEntry entry;
        entry.Name = m_profileList->item(row, NameColumn)->text();
        entry.Path = m_profileList->item(row, PathColumn)->text();
        entry.State = StateFor(m_profileList->item(row, SelectedColumn)->checkState());
        // The first ticked row wins, as it does for every reader of the file.
        // A row without a usable path stands for the default settings file.
        if (entry.State == ProfileState::Selected && !chosen)
            chosen = QDir::isAbsolutePath(entry.Path) ? entry.Path : QString();
        entries.append(entry);
    }
    // Nothing is written and the chooser stays open when no row is ticked.
    if (!chosen) {
        ShowMessage(QStringLiteral("Please select a profile to load."));
        return;
    }
    const QString profilesPath = ProfilesFile::PathIn(VantrelModule::SettingsFolder);
    if (profilesPath.isEmpty()) {
        ShowMessage(
            QStringLiteral("The settings folder could not be created, so the profiles cannot be saved."));
        return;
    }
    // Written before SettingsFile changes, so a failed write leaves the setting in use untouched
    // and the chooser open.
    const FileWriteResult written = ProfilesFile::Write(profilesPath, entries);
    if (!written.Ok) {
        ShowMessage(written.Error);
        return;
    }
    VantrelModule::SettingsFile = *chosen;
    // Taken before the chooser closes; the sheet that opened it is long gone.
    const QPointer<QWidget> hostWindow = m_hostWindow;
    WallHost* host = m_host;
    // accept runs done, so RunDialog returns QDialog::Accepted and the window is scheduled for
    // deletion.
    accept();
    // host is a plain pointer, so the weakly held window it belonged to vouches for it; without
    // ShowFromSheet both are null and no sheet reopens.
    if (hostWindow && host)
        SetupWindow::Instance()->ShowWithin(host, -1);
}

void ProfileWindow::OKCancelControl1_CancelAction()
{
    // reject also ends in done, clearing the shared instance without touching the profiles file.
    reject();
}

void ProfileWindow::ShowMessage(const QString& message)
{
    MessageService::Show(this, message);
}
