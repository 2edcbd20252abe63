#pragma once

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>

class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class WallHost;

// The profile chooser "Select Settings File to Use": picks which settings file
// the application uses and rewrites the profiles file. One instance at a time,
// reached through Instance(); it deletes itself once closed. Main thread only.
class ProfileWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProfileWindow)

public:
    // Asks where a new profile's settings file goes; done gets the chosen path
    // and is not called when the user cancels.
    using SaveFileChooser = std::function<void(
        QWidget* parent, const QString& suggestedPath, std::function<void(const QString& path)> done)>;

    static constexpr int DesignWidth = 726;
    static constexpr int DesignHeight = 407;

    // The open chooser, or a new one when none is open.
    static ProfileWindow* Instance();

    // Returns the chooser it replaces.
    static SaveFileChooser SetSaveFileChooser(SaveFileChooser chooser);

    // Left edge at left + ceil(width / 2) - ceil(ownWidth / 2), top edge 30 below top.
    static QPoint PositionFor(int left, int width, int top, int ownWidth);
    void SetPosition(int left, int width, int top);

    // Shows the chooser modally; QDialog::Accepted after a successful OK.
    int RunDialog();
    // Shows the chooser without blocking, placed over the setup sheet that
    // opened it; its OK then opens a fresh setup sheet within host's window.
    // Only host is kept (weakly): the sheet closes right after this call.
    void ShowFromSheet(const QRect& sheetFrame, WallHost* host);

    // Asks for a name and a file, then adds the profile's row (not ticked).
    void AddNewProfile();

    void done(int result) override;

private:
    ProfileWindow();

    void Event_Open();
    void AddRow(const QString& name, const QString& path, Qt::CheckState state);
    void ProfileList_CellAction(QTableWidgetItem* item);
    void RemoveProfile();
    void AddProfileRow(const QString& name, const QString& path);
    void OKCancelControl1_OKAction();
    void OKCancelControl1_CancelAction();
    void ShowMessage(const QString& message);

    QTableWidget* m_profileList = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    bool m_updatingChecks = false;
    QPointer<QWidget> m_hostWindow;
    WallHost* m_host = nullptr;
};
