#pragma once
// A text field whose text is exact: it holds code-page characters (codes 0 to 255,
// CR LF where a line break is typed) and gives them back unchanged. Setting or
// appending text that differs from the old emits changed() at once, inside the call;
// the same text emits nothing. Every key released while it has the focus emits
// keyReleased(). A change the user makes without a key (the context menu, a middle-click
// paste, a drop, a drag moved out, an input method) emits editedByUser() once it is
// done; one made by a key emits nothing more, since the key's release follows.
//
// The user's edits can be undone and redone (Ctrl+Z; Ctrl+Shift+Z or Ctrl+Y; the context
// menu), within a budget of bytes (EditHistory). What the program does is not undoable:
// a new text (setText, setBytes, clear) empties the history, whose steps belong to a text
// that is gone; an append keeps it, since it moves nothing that the steps refer to. Appending costs the size of what is
// appended, whatever the field already holds: the text is stored 8-bit in blocks, and rows are found from checkpoints
// of their layout (fixed-pitch cells, wrapped at spaces). What the program sets or
// appends is shown with the next frame, together with the scroll bar, so that a stream of
// appends costs one repaint a frame rather than one each; what the user does shows at once.
// While assistive technology listens, a frame is a tenth of a second, and the appends are
// told to it together, at most as often: a screen reader hears of a stream at a rate it
// keeps up with.
//
// How it shows the text: CR LF is a line break; every other control character, code 0
// included, is drawn as a visible mark in its cell without changing the text.

#include "textfield/editingmodel.h"
#include "textfield/fieldcommands.h"
#include "textfield/fieldmark.h"
#include "textfield/rowlayout.h"
#include "textfield/speechpace.h"
#include "textstore/textstore.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QBasicTimer>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <optional>
#include <vector>

class Announcer;
class CellPainter;
class QPainter;
class TextStore;

class TextField : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum class Lines { Single, Multi };

    // Its text in `pool` (the window's, one for all its fields), which must outlive it.
    TextField(SpillPool &pool, Lines lines, QWidget *parent = nullptr);
    ~TextField() override;

    QString text() const;
    // The text as code-page bytes, one per character.
    QByteArray bytes() const;
    // The same bytes, taken at once whatever the field's size and unchanged by later
    // edits of the field, for a reader that takes its time (a save).
    TextSnapshot snapshot() const;
    // `count` of them from `position`: a part of a long text without the rest.
    QByteArray mid(qsizetype position, qsizetype count) const;
    qsizetype length() const;

    // Characters the code page cannot hold become "?" (code 63).
    void setText(QStringView text);
    void append(QStringView text);
    // The bytes are code-page characters, taken as they are.
    void setBytes(QByteArrayView bytes);
    void appendBytes(QByteArrayView bytes);
    void clear();

    // A mark on the field that says what is wrong with its text, until clearMark(): a
    // tinted background, the reason as the field's accessible description (what the
    // keyboard's assistive technology reads), and `line` (the reason's first line when
    // empty) on a line at the field's foot, below its text. The line lies in the field's
    // own frame, never over another control, and a click on it is the field's. The
    // field's tooltip is left as it is; its own palette and description come back with
    // clearMark(). A refusal (text that cannot be used) is tinted red, a warning (text
    // that is used, but not as it reads) amber (FieldMark).
    using MarkKind = FieldMark::Kind;
    void setMark(const QString &reason, MarkKind kind = MarkKind::Refusal, const QString &line = {});
    void clearMark();
    bool isMarked() const;
    std::optional<MarkKind> markKind() const;
    // What the line at the foot says; empty when unmarked.
    QString markLine() const;
    // A field too small for the line leaves it to its window: then the mark only tints
    // and describes, and the window shows markLine() where there is room.
    void setMarkLineShown(bool shown);
    // In a multi-line field the line, whole, follows the text: wrapped at the field's width
    // into rows of its own, which scroll with the text; these are they (none when unmarked
    // or not shown).
    QStringList markRows() const;

    Lines lines() const;

    // A read-only field is written by the program alone: the user moves, selects, copies,
    // saves and scrolls it, by keyboard and mouse, and changes nothing (no typing, no
    // deletion, paste, drop, undo); its menu offers only what leaves the text as it is.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return readOnly_; }

    // The cursor and the selection, in characters from the start of the text. The
    // selection runs between the cursor and its anchor.
    qsizetype cursorPosition() const;
    void setCursorPosition(qsizetype position);
    qsizetype selectionStart() const;
    qsizetype selectionLength() const;
    void setSelection(qsizetype start, qsizetype length);
    QString selectedText() const;
    void selectAll();

    // The clipboard, as the keys and the context menu use it: the exact characters,
    // a line break as CR LF, code 0 as U+0000.
    // Cut and paste are the user's commands, as the keys and the menu give them: they
    // can be undone, and emit editedByUser() unless a key gave them.
    // A selection longer than CopyLimit is neither copied, cut nor dragged: the text would
    // have to be in memory whole, about 3 bytes a character (the bytes, the clipboard's
    // text), and a field can hold more than memory does. copyRefused() tells the window.
    static constexpr qsizetype CopyLimit = 128 * 1024 * 1024;
    void copy() const;
    void cut();
    void paste();

    void undo();
    void redo();
    bool isUndoAvailable() const;
    bool isRedoAvailable() const;

    // The rows the text takes on the screen: wrapped at the width in multi-line mode,
    // always one in single-line mode.
    qsizetype visualRowCount() const;

    // How far a word move (Ctrl+Left, Ctrl+Right), a word deletion (Ctrl+Backspace,
    // Ctrl+Delete) or a word selection (double-click) looks from where it starts, in
    // characters, on each side. A longer word, such as a received stream with no spaces,
    // is crossed in steps of this many characters, so that no key or click scans all of
    // it.
    static constexpr qsizetype WordReach = EditingModel::WordReach;

    // While the field has the focus, what the program appends is said through
    // `announcer` (the window's), at a pace a listener can follow (SpeechPace). A screen
    // reader says nothing of it otherwise: the text comes without the user's doing.
    void speakAppendsThrough(Announcer *announcer);

    // An entry the window adds at the end of the context menu (the field does not own it).
    void addMenuAction(QAction *action);
    // The undo history within a budget of memory shared with other fields; the steps so
    // far go.
    void shareHistoryBudget(std::shared_ptr<HistoryBudget> budget);

signals:
    void changed();
    void keyReleased(int key, Qt::KeyboardModifiers modifiers);
    void editedByUser();
    // "Salva con nome…" chosen in the context menu: the window asks for the file and
    // saves the field's snapshot().
    void saveRequested();
    // A copy, cut or drag refused: the selection holds `length` characters, more than
    // CopyLimit. Nothing changed.
    void copyRefused(qsizetype length) const;

    // (the rest: painting, keys, mouse, selection, clipboard, scrolling)
protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    QSize sizeHint() const override;
    void changeEvent(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class TextFieldAccessible;
    class UserCommand;
    // A key press as the commands read it.
    struct KeyPress
    {
        int key = 0;
        bool shift = false;
        bool control = false;
        bool alt = false;
        QString text;
    };
    // Whether the menu offers a command now.
    bool isAvailable(const FieldCommand &command) const;
    // A key's command, or the menu's (with an empty press). False when the command does
    // not take the key, which goes on to the window.
    bool run(const FieldCommand &command, const KeyPress &press);
    // A command of the model's, then shown; one without a key tells editedByUser().
    void apply(EditingModel::Command command, bool extend = false);

    void updateMetrics();
    void relayout();
    void updateScrollBar();
    void scheduleFrame();
    void catchUp();
    void applyPendingScroll();
    qsizetype visibleRows() const;
    qsizetype visibleColumns() const;
    RowLayout::Cell cursorCell() const;
    RowLayout::Place placeAtPoint(QPoint point) const;
    // The cell of the character at `position`, in the viewport.
    QRect cellRect(qsizetype position) const;
    std::optional<qsizetype> characterAtPoint(QPoint point) const;
    void moveCursor(qsizetype position, bool keepAnchor, bool atRowEnd = false);
    // The view after the cursor or the selection moved: scrolled to the cursor, repainted.
    void cursorMoved();
    void moveVertically(qsizetype rows, bool keepAnchor);
    void edit(qsizetype from, qsizetype count, QByteArrayView bytes,
              EditHistory::Kind kind = EditHistory::Kind::Command);
    void insertTyped(QByteArrayView bytes, EditHistory::Kind kind = EditHistory::Kind::Command);
    // An edit made as one of the user's commands, without a key (assistive technology's).
    void editAsUser(qsizetype from, qsizetype count, QByteArrayView bytes);
    void startDrag();
    void offerSelection() const;
    void ensureCursorVisible();
    void markRowsChanged();
    void restartBlink();
    void paintRow(QPainter &painter, qsizetype from, qsizetype to, int y, bool breakFollows) const;
    // The appends not yet told to assistive technology, told as one insertion.
    void tellAppended();
    // A turn of what the field says of an append (`bytes`, empty for the wake it asked for).
    void speakAppended(QByteArrayView bytes);

    // Where the text starts in the viewport: the space at its left and above its first row.
    static constexpr int LeftMargin = 3;
    static constexpr int TopMargin = 1;

    EditingModel model_; // the text, the cursor and the selection, the edits and their history
    RowLayout layout_; // of model_'s store
    std::unique_ptr<CellPainter> cells_;
    Lines lines_;
    qsizetype scrollColumn_ = 0; // single-line mode: the first column shown
    bool markRowsShown_ = true;
    bool readOnly_ = false;
    int cellWidth_ = 8;
    int rowHeight_ = 16;
    QBasicTimer blink_;
    // Where the view goes when the frame that shows the program's changes comes: kept
    // where it is (following the end if it shows the end), to the top after a new text,
    // or to the end when that new text fitted and more was appended.
    enum class PendingScroll { Keep, Top, End };
    QBasicTimer frame_;
    PendingScroll pendingScroll_ = PendingScroll::Keep;
    bool cursorShown_ = true;
    FieldMark mark_;
    quint64 edits_ = 0; // text changes so far, program's and user's
    bool keyDown_ = false; // inside a key press, whose release is to follow
    bool dragPending_ = false; // pressed on the selection: a drag if the mouse moves on
    QPoint dragStart_;
    std::optional<qsizetype> dropPosition_; // where a drag over the field would drop
    QList<QPointer<QAction>> menuActions_; // the window's, after the field's own
    QPointer<Announcer> announcer_; // says what is appended while the field has the focus
    SpeechPace speechPace_;
    QBasicTimer speechWake_; // a turn asked for by the last one
    qsizetype untoldFrom_ = -1; // where the appends not yet told to assistive technology start
    QBasicTimer untold_;
};
