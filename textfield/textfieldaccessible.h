#pragma once
// What assistive technology (a screen reader, through AT-SPI on Linux) reads of a
// TextField: an editable text with its characters, caret and selection, through Qt's
// accessible text interfaces, and its changes told as QPlainTextEdit tells them. Every
// answer reads from the field only what was asked, and at most QueryLimit characters of
// it, so that a field holding a gigabyte answers as fast as a short one.

#include <QAccessibleWidget>
#include <QtGlobal>

class TextField;

class TextFieldAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface
{
public:
    // The most characters one answer or one change's announcement carries.
    static constexpr qsizetype QueryLimit = 1024 * 1024;
    // How far a word, a sentence or a paragraph is looked for on each side of an offset.
    static constexpr qsizetype BoundaryReach = 4096;

    explicit TextFieldAccessible(TextField *field);

    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // QAccessibleEditableTextInterface: edits as the user's own, undoable, that rebuild
    // a message's other view as a paste does.
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    TextField *field() const;
    bool editable() const;
    // The stretch of one kind of text boundary that holds `offset`.
    std::pair<qsizetype, qsizetype> segmentAt(qsizetype offset, QAccessible::TextBoundaryType type) const;
    QString segmentText(std::pair<qsizetype, qsizetype> segment, int *startOffset, int *endOffset) const;
    // The stretch before (side -1) or after (side 1) the one that holds `offset`.
    QString neighbour(int offset, QAccessible::TextBoundaryType type, int side, int *startOffset, int *endOffset) const;
    void editText(qsizetype from, qsizetype count, const QString &text);
};

// Makes TextFieldAccessible the interface of every TextField; the field calls it.
void InstallTextFieldAccessibility();

// What the field tells assistive technology, when one listens: `removed` characters at
// `from` replaced by `inserted` others, now in the field; the caret or the selection moved.
void AnnounceTextChange(TextField &field, qsizetype from, qsizetype removed, qsizetype inserted);
void AnnounceCursor(TextField &field);
