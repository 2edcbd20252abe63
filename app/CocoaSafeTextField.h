#pragma once

#include <QLineEdit>

#include <functional>

class QAction;
class QInputMethodEvent;
class QKeyEvent;
class QMenu;

// One-line text field that passes a key release on only when it also saw the
// matching key press, so a key pressed in another control (the one that moved
// the focus here) never reaches this field's key-up handler. Text pasted,
// dropped in or committed by an input method goes through InsertFromOutside,
// so subclasses apply their typing rules to it. Base of the numeric and IPv4
// fields. Owned by its window; main thread.
class CocoaSafeTextField : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CocoaSafeTextField)

public:
    explicit CocoaSafeTextField(QWidget* parent = nullptr);
    ~CocoaSafeTextField() override;

    // Offered every key press first (the key as text); true swallows it.
    void SetKeyDownHandler(std::function<bool(const QString& key)> handler);
    bool KeyUpOK() const;

    // The key as the framework names it: the typed character, or the control
    // code of an editing or arrow key; empty for keys that are neither.
    static QString KeyText(const QKeyEvent* event);
    // The paste item of the line edit's standard context menu, if any.
    static QAction* PasteActionOf(const QMenu* menu);

signals:
    void KeyUp(const QString& key);

protected:
    // True swallows the key; the default asks the holder's handler.
    virtual bool OnKeyDown(const QString& key);
    bool RaiseKeyDown(const QString& key);
    // Text arriving other than by typing (paste, drop, middle click).
    virtual void InsertFromOutside(const QString& text);

    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<bool(const QString&)> m_keyDownHandler;
    bool m_keyUpOK = false;
};
