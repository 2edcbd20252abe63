/*
 * Asks for the import kind through a fixed-size dialog holding a three-row menu, then closes
 * itself. The constructor fills the menu with no row selected. RunDialog opens the dialog without
 * blocking and ties its finished signal to the caller's callback. A pick stores the kind and
 * accepts, which emits finished.
 */
#include "setup/ZRQLoadWindow.h"

#include "app/VantrelModule.h"
#include "ui_ZRQLoadWindow.h"

ZRQLoadWindow::ZRQLoadWindow(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ZRQLoadWindow>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(512, 98);
    m_ui->PopupMenu1->addItems({ QStringLiteral("Transmitters"), QStringLiteral("Receivers"),
        QStringLiteral("Transmitters and Receivers") });
    // No row stands chosen, so picking the first one is a choice too.
    m_ui->PopupMenu1->setCurrentIndex(-1);
    connect(m_ui->PopupMenu1, &QComboBox::activated, this, &ZRQLoadWindow::PopupMenu1_Change);
}

ZRQLoadWindow::~ZRQLoadWindow() = default;

void ZRQLoadWindow::RunDialog(std::function<void(const QString&)> done)
{
    VantrelModule::GetIcon(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // m_loadType is read only when finished fires. A dialog closed without a pick therefore passes
    // the still-empty kind.
    connect(this, &QDialog::finished, this, [this, done = std::move(done)] {
        if (done)
            done(m_loadType);
    });
    open();
}

void ZRQLoadWindow::PopupMenu1_Change(int index)
{
    if (index < 0)
        return;
    const QString text = m_ui->PopupMenu1->itemText(index);
    // Only the long row is renamed. "Transmitters" and "Receivers" pass through as the menu shows
    // them, which is what EntriesFor expects.
    m_loadType = text == QLatin1String("Transmitters and Receivers") ? QStringLiteral("Both") : text;
    accept();
}
