#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class ZRQLoadWindow;
}

// Asks which devices of a configuration report to import. Made anew for each
// import; RunDialog shows it modally without waiting and hands the kind to
// done once it has closed: "Transmitters", "Receivers", "Both", or the empty
// text when it was closed without a choice.
class ZRQLoadWindow final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ZRQLoadWindow)

public:
    explicit ZRQLoadWindow(QWidget* parent = nullptr);
    ~ZRQLoadWindow() override;

    // Deletes itself after done has run.
    void RunDialog(std::function<void(const QString& kind)> done);
    QString LoadType() const { return m_loadType; }

    Ui::ZRQLoadWindow* Form() const { return m_ui.get(); }

private:
    void PopupMenu1_Change(int index);

    std::unique_ptr<Ui::ZRQLoadWindow> m_ui;
    QString m_loadType;
};
