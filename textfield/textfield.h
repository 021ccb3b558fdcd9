#pragma once
// A text field whose text is exact: it holds code-page characters (codes 0 to 255,
// CR LF where a line break is typed) and gives them back unchanged. Setting or
// appending text that differs from the old emits changed() at once, inside the call;
// the same text emits nothing. Every key released while it has the focus emits
// keyReleased(). Appending costs the size of what is appended, whatever the field
// already holds: the text is stored 8-bit in blocks, and only the visible rows are
// laid out (fixed-pitch cells, so a row's place is arithmetic). What the program sets or
// appends is shown with the next frame, together with the scroll bar, so that a stream of
// appends costs one repaint a frame rather than one each; what the user does shows at once.
//
// How it shows the text: CR LF is a line break; every other control character, code 0
// included, is drawn as a visible mark in its cell without changing the text.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <QByteArrayView>
#include <QFont>
#include <QRawFont>
#include <QString>
#include <QStringView>
#include <array>
#include <memory>
#include <optional>

class QPainter;
class RowIndex;
class TextStore;

class TextField : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum class Lines { Single, Multi };

    explicit TextField(Lines lines, QWidget *parent = nullptr);
    ~TextField() override;

    QString text() const;
    // The text as code-page bytes, one per character.
    QByteArray bytes() const;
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

    // A mark on the field that says what is wrong with its text: the reason as its
    // tooltip and a tinted background, until clearMark() brings back its own tooltip.
    void setMark(const QString &reason);
    void clearMark();
    bool isMarked() const;

    Lines lines() const;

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
    void copy() const;
    void cut();
    void paste();

    // The rows the text takes on the screen: wrapped at the width in multi-line mode,
    // always one in single-line mode.
    qsizetype visualRowCount() const;

    // How far a word move (Ctrl+Left, Ctrl+Right), a word deletion (Ctrl+Backspace,
    // Ctrl+Delete) or a word selection (double-click) looks from where it starts, in
    // characters, on each side. A longer word, such as a received stream with no spaces,
    // is crossed in steps of this many characters, so that no key or click scans all of
    // it.
    static constexpr qsizetype WordReach = 4096;

signals:
    void changed();
    void keyReleased(int key, Qt::KeyboardModifiers modifiers);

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
    struct Cell
    {
        qsizetype row;
        qsizetype column;
    };

    void updateMetrics();
    void relayout();
    void updateScrollBar();
    void scheduleFrame();
    void catchUp();
    void applyPendingScroll();
    qsizetype visibleRows() const;
    qsizetype visibleColumns() const;
    Cell cellOf(qsizetype position) const;
    Cell cursorCell() const;
    qsizetype rowEnd(qsizetype row) const;
    qsizetype positionAt(qsizetype row, qsizetype column) const;
    qsizetype positionAtPoint(QPoint point, bool *atRowEnd) const;
    qsizetype stepLeft(qsizetype position) const;
    qsizetype stepRight(qsizetype position) const;
    qsizetype wordLeft(qsizetype position) const;
    qsizetype wordRight(qsizetype position) const;
    bool isWordAt(qsizetype position) const;
    void moveCursor(qsizetype position, bool keepAnchor, bool atRowEnd = false);
    void moveVertically(qsizetype rows, bool keepAnchor);
    void edit(qsizetype from, qsizetype count, QByteArrayView bytes);
    void insertTyped(QByteArrayView bytes);
    void ensureCursorVisible();
    void restartBlink();
    void paintRow(QPainter &painter, qsizetype from, qsizetype to, int y, bool breakFollows) const;

    std::unique_ptr<TextStore> store_;
    std::unique_ptr<RowIndex> rows_;
    Lines lines_;
    qsizetype cursor_ = 0;
    qsizetype anchor_ = 0;
    qsizetype preferredColumn_ = -1; // kept while moving up and down
    qsizetype scrollColumn_ = 0;     // single-line mode: the first column shown
    int cellWidth_ = 8;
    int rowHeight_ = 16;
    int ascent_ = 12;
    QFont markFont_;
    // The glyph of each byte's character in the field's own font, looked up once so that
    // a row is drawn without shaping; 0 where a cell is drawn on its own (a mark, or a
    // character that another font supplies).
    QRawFont rawFont_;
    std::array<quint32, 256> glyphs_{};
    bool controlPictures_ = false;
    QBasicTimer blink_;
    // Where the view goes when the frame that shows the program's changes comes: kept
    // where it is (following the end if it shows the end), to the top after a new text,
    // or to the end when that new text fitted and more was appended.
    enum class PendingScroll { Keep, Top, End };
    QBasicTimer frame_;
    PendingScroll pendingScroll_ = PendingScroll::Keep;
    bool cursorShown_ = true;
    bool cursorAtRowEnd_ = false; // shown after a wrapped row's end, not on the next row
    std::optional<QString> unmarkedToolTip_;   // the field's own tooltip while it is marked
};
