#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class CocoaSafeTextField;
class IPAddressTextField;
class QLineEdit;
class QScrollBar;

// The setup sheet's device list: one name field and one IPv4 address field per
// row, rows 30 pixels apart on a canvas that scrolls when they do not fit.
// Lowering the row count hides the trailing rows and keeps their texts until
// ResetControlArrays, so raising it again brings them back. Main thread.
class DeviceSetupCC final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceSetupCC)

public:
    static constexpr int NameLeft = 32;
    static constexpr int AddressLeft = 252;
    static constexpr int FirstRowTop = 12;
    static constexpr int FieldWidth = 143;
    static constexpr int FieldHeight = 22;

    explicit DeviceSetupCC(QWidget* parent = nullptr);
    ~DeviceSetupCC() override;

    // Rows present.
    int NumberControls() const { return m_numberControls; }
    // Requested row count: the rows built when the container opens.
    int NumDevices = 0;

    // Entry i holds row i's fields; entries from NumberControls() on are the
    // hidden fields of removed rows, kept with their texts.
    QList<CocoaSafeTextField*> DeviceName;
    QList<IPAddressTextField*> DeviceIPAddy;

    // Adds or removes rows one at a time until there are n; ControlAdded per row.
    void CreateControls(int n);
    // No rows and no kept texts; ControlsRemoved.
    void RemoveControls();
    // Drops the kept fields of removed rows.
    void ResetControlArrays();
    void CheckScrollBar();

    // Row index's address field, or nullptr.
    IPAddressTextField* IPAddy(int index) const;
    QWidget* Canvas1() const { return m_canvas; }
    QScrollBar* ScrollBar1() const { return m_scrollBar; }
    bool Inited() const { return m_inited; }

    // Arrow keys move the focus within one column; true consumes the key.
    bool MoveCursor(const QList<QLineEdit*>& fields, int index, const QString& key);

signals:
    void ControlsRemoved();
    // Index of the row just added or removed.
    void ControlAdded(int index);
    void ContentsChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AddRow(int index);
    QList<QLineEdit*> NameFields() const;
    QList<QLineEdit*> AddressFields() const;

    QWidget* m_canvas = nullptr;
    QScrollBar* m_scrollBar = nullptr;
    int m_numberControls = 0;
    bool m_inited = false;
};
