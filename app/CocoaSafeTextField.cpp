/*
 * Line edit that passes every key press through KeyText and an optional holder handler, and emits
 * KeyUp only for a release whose press it saw, tracked by m_keyUpOK. Text can arrive by a paste
 * key, the context menu's paste, a middle click, a drop or an input-method commit, and all of it
 * ends in the virtual InsertFromOutside. A subclass that overrides InsertFromOutside therefore
 * judges that text the way it judges typing. OnKeyDown is the subclass hook for typed keys, and
 * its default defers to the handler set with SetKeyDownHandler.
 */
#include "app/CocoaSafeTextField.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>

CocoaSafeTextField::CocoaSafeTextField(QWidget* parent)
    : QLineEdit(parent)
{
}

CocoaSafeTextField::~CocoaSafeTextField() = default;

void CocoaSafeTextField::SetKeyDownHandler(std::function<bool(const QString& key)> handler)
{
    m_keyDownHandler = std::move(handler);
}

bool CocoaSafeTextField::KeyUpOK() const
{
    return m_keyUpOK;
}

// Editing and arrow keys map to fixed control codes, so Left gives 28 and Delete gives 127. Any
// other key yields only the first UTF-16 unit of its text, so a key with no text gives an empty
// string.
QString CocoaSafeTextField::KeyText(const QKeyEvent* event)
{
    // The framework's codes for keys that type nothing.
    switch (event->key()) {
    case Qt::Key_Home:
        return QString(QChar(1));
    case Qt::Key_Enter:
        return QString(QChar(3));
    case Qt::Key_End:
        return QString(QChar(4));
    case Qt::Key_Backspace:
        return QString(QChar(8));
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return QString(QChar(9));
    case Qt::Key_PageUp:
        return QString(QChar(11));
    case Qt::Key_PageDown:
        return QString(QChar(12));
    case Qt::Key_Return:
        return QString(QChar(13));
    case Qt::Key_Escape:
        return QString(QChar(27));
    case Qt::Key_Left:
        return QString(QChar(28));
    case Qt::Key_Right:
        return QString(QChar(29));
    case Qt::Key_Up:
        return QString(QChar(30));
    case Qt::Key_Down:
        return QString(QChar(31));
    case Qt::Key_Delete:
        return QString(QChar(127));
    default:
        break;
    }
    return event->text().left(1);
}

bool CocoaSafeTextField::OnKeyDown(const QString& key)
{
    return RaiseKeyDown(key);
}

bool CocoaSafeTextField::RaiseKeyDown(const QString& key)
{
    // With no handler set, nothing is swallowed.
    return m_keyDownHandler ? m_keyDownHandler(key) : false;
}

void CocoaSafeTextField::InsertFromOutside(const QString& text)
{
    insert(text);
}

void CocoaSafeTextField::keyPressEvent(QKeyEvent* event)
{
    const QString key = KeyText(event);
    // Every paste key (Ctrl+V, Shift+Insert, the Paste key), including those
    // that type no character, goes through the field's rules.
    if (key.isEmpty() && !event->matches(QKeySequence::Paste)) {
        // A key with no text and no paste meaning is left entirely to the line edit and does not
        // arm the release.
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Armed here so the matching release emits KeyUp; a press that went to another control never
    // arms it.
    m_keyUpOK = true;
    if (event->matches(QKeySequence::Paste)) {
        // The holder may refuse the paste; the field's own rules judge the
        // pasted text, not the key.
        if (!RaiseKeyDown(key) && !isReadOnly())
            InsertFromOutside(QGuiApplication::clipboard()->text());
        event->accept();
        return;
    }
    // A subclass's OnKeyDown or the holder's handler may swallow the key; otherwise the line edit
    // types it as usual.
    if (OnKeyDown(key)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CocoaSafeTextField::keyReleaseEvent(QKeyEvent* event)
{
    const QString key = KeyText(event);
    // Emits once per armed press and then disarms, so a release whose press was not seen here only
    // reaches the line edit.
    if (m_keyUpOK && !key.isEmpty()) {
        emit KeyUp(key);
        m_keyUpOK = false;
    }
    QLineEdit::keyReleaseEvent(event);
}

void CocoaSafeTextField::inputMethodEvent(QInputMethodEvent* event)
{
    // Events that carry only a composition change go through unchanged.
    if (event->commitString().isEmpty() && event->replacementLength() == 0) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // The line edit keeps showing the composition; committed text is typed
    // under the field's rules instead of being inserted as it stands.
    const QString committed = event->commitString();
    // A copy without the commit keeps the composition on screen while the committed text is routed
    // separately.
    QInputMethodEvent preeditOnly(event->preeditString(), event->attributes());
    QLineEdit::inputMethodEvent(&preeditOnly);
    if (!committed.isEmpty() && !isReadOnly())
        InsertFromOutside(committed);
    event->accept();
}

void CocoaSafeTextField::contextMenuEvent(QContextMenuEvent* event)
{
    // If no menu is created, no menu is shown.
    QPointer<QMenu> menu = createStandardContextMenu();
    if (!menu)
        return;
    // The menu's paste goes through the same rules as the keyboard's.
    if (QAction* paste = PasteActionOf(menu)) {
        // Dropping the line edit's own paste connection stops the clipboard text from also being
        // inserted past the field's rules.
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        connect(paste, &QAction::triggered, this, [this] {
            if (!isReadOnly())
                InsertFromOutside(QGuiApplication::clipboard()->text());
        });
    }
    // popup returns at once, so the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QAction* CocoaSafeTextField::PasteActionOf(const QMenu* menu)
{
    // Found by the caption the line edit gives it, which carries the shortcut
    // after a tab.
    const QString caption = QLineEdit::tr("&Paste");
    for (QAction* action : menu->actions()) {
        if (action->text() == caption || action->text().startsWith(caption + QLatin1Char('\t')))
            return action;
    }
    return nullptr;
}

void CocoaSafeTextField::dropEvent(QDropEvent* event)
{
    if (isReadOnly() || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    // The cursor moves to the drop point first, so the text is inserted where it was let go. The
    // copy action leaves the source's text in place.
    setCursorPosition(cursorPositionAt(event->position().toPoint()));
    InsertFromOutside(event->mimeData()->text());
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setFocus(Qt::MouseFocusReason);
}

void CocoaSafeTextField::mouseReleaseEvent(QMouseEvent* event)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Middle-click pastes the selection clipboard only where the platform has one; elsewhere the
    // release goes to the line edit.
    if (event->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
        if (!isReadOnly())
            InsertFromOutside(clipboard->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}
