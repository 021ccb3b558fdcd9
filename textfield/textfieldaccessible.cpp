// A TextField's accessible interface, its factory, and the announcements of its changes.
#include "textfield/textfieldaccessible.h"

#include "codetext/codepage.h"
#include "textfield/textfield.h"

#include <QAccessible>
#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <climits>

namespace {

// Where the field keeps the selection last told, so that only a change of it is told.
constexpr char ToldSelectionProperty[] = "quendalToldSelection";

// Qt's accessible interfaces count in int while the field counts in qsizetype, so a position past
// INT_MAX is told as INT_MAX rather than wrapping to a negative number.
int ToOffset(qsizetype value)
{
    return int(std::clamp<qsizetype>(value, 0, INT_MAX));
}

bool IsSeparator(char byte)
{
    return byte == ' ' || byte == '\r' || byte == '\n' || byte == '\t';
}

QAccessibleInterface *TextFieldFactory(const QString &className, QObject *object)
{
    // Qt offers a class name and then those of its base classes, so a class derived from TextField
    // arrives here too. The name is what makes the static_cast below valid.
    if (className == QLatin1String("TextField") && object && object->isWidgetType())
        return new TextFieldAccessible(static_cast<TextField *>(object));
    // Null lets Qt go on to other factories or the next base class.
    return nullptr;
}

} // namespace

TextFieldAccessible::TextFieldAccessible(TextField *field) : QAccessibleWidget(field, QAccessible::EditableText)
{}

TextField *TextFieldAccessible::field() const
{
    // The constructor takes nothing but a TextField, so the widget can be cast without a check.
    return static_cast<TextField *>(widget());
}

bool TextFieldAccessible::editable() const
{
    return field()->isEnabled() && !field()->isReadOnly();
}

QAccessible::State TextFieldAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = editable();
    state.readOnly = !editable();
    state.multiLine = field()->lines() == TextField::Lines::Multi;
    state.selectableText = true;
    return state;
}

QString TextFieldAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return text(0, characterCount());
    return QAccessibleWidget::text(kind);
}

void *TextFieldAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Each interface is a separate base with its own address within the object, so the cast to
    // that base must come before the pointer turns into void *.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    // A read-only or disabled field does not offer the editing interface. A client may still hold
    // a pointer it got earlier, which is why editText asks editable() again.
    if (type == QAccessible::EditableTextInterface && editable())
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

void TextFieldAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // The field has one selection, number 0; another index, or no selection, leaves both offsets
    // at 0.
    if (selectionIndex != 0 || field()->selectionLength() == 0)
        return;
    *startOffset = ToOffset(field()->selectionStart());
    *endOffset = ToOffset(field()->selectionStart() + field()->selectionLength());
}

int TextFieldAccessible::selectionCount() const
{
    return field()->selectionLength() > 0 ? 1 : 0;
}

void TextFieldAccessible::addSelection(int startOffset, int endOffset)
{
    // One selection at a time, as the field has.
    setSelection(0, startOffset, endOffset);
}

void TextFieldAccessible::removeSelection(int selectionIndex)
{
    // Nothing is deleted: the cursor is set to the place it already has, as a plain move without a
    // selection.
    if (selectionIndex == 0)
        field()->setCursorPosition(field()->cursorPosition());
}

void TextFieldAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The field wants a start and a length: offsets 2 and 5 become start 2, length 3. Widening
    // before the subtraction keeps extreme int offsets from overflowing.
    if (selectionIndex == 0)
        field()->setSelection(startOffset, qsizetype(endOffset) - startOffset);
}

int TextFieldAccessible::cursorPosition() const
{
    return ToOffset(field()->cursorPosition());
}

void TextFieldAccessible::setCursorPosition(int position)
{
    field()->setCursorPosition(position);
}

QString TextFieldAccessible::text(int startOffset, int endOffset) const
{
    const qsizetype size = field()->length();
    const qsizetype from = std::clamp<qsizetype>(startOffset, 0, size);
    // A negative end means the end of the text, and an end before the start gives an empty range.
    // With 10 characters, (4, -1) reads 4 to 10 and (8, 3) reads nothing.
    const qsizetype to = endOffset < 0 ? size : std::clamp<qsizetype>(endOffset, from, size);
    return TextFromBytes(field()->mid(from, std::min(to - from, QueryLimit)));
}

std::pair<qsizetype, qsizetype> TextFieldAccessible::segmentAt(qsizetype offset,
                                                               QAccessible::TextBoundaryType type) const
{
    const qsizetype size = field()->length();
    // The end of the text is a valid offset, so the cases below must cope with there being no
    // character at it.
    offset = std::clamp<qsizetype>(offset, 0, size);
    switch (type) {
    case QAccessible::CharBoundary:
        // At the end of the text both numbers are the size, an empty segment.
        return {offset, std::min(offset + 1, size)};
    case QAccessible::NoBoundary:
        return {0, std::min(size, QueryLimit)};
    case QAccessible::LineBoundary:
        // A single-line field leaves the switch here and is searched like a paragraph below.
        if (field()->lines() == TextField::Lines::Multi) {
            // The row on the screen, without the line break that ends it.
            const RowLayout::Row row = field()->layout_.row(field()->layout_.cellOf(offset).row);
            return {row.start, row.end};
        }
        break;
    default:
        break;
    }
    // A word (a run of characters between separators, or of separators), a sentence or
    // a paragraph (the text between two line breaks), looked for within the reach.
    const qsizetype windowStart = std::max<qsizetype>(0, offset - BoundaryReach);
    // With 10000 characters and offset 5000 the window is 904 to 9096, and the offset lies at 4096
    // within it. A segment running beyond the window is cut at its edge.
    const QByteArray window = field()->mid(windowStart, std::min(size, offset + BoundaryReach) - windowStart);
    qsizetype at = offset - windowStart;
    // The LF of a line break goes with its CR.
    if (at > 0 && at < window.size() && window[at] == '\n' && window[at - 1] == '\r')
        --at;
    qsizetype start = at;
    qsizetype end = at;
    if (type == QAccessible::WordBoundary) {
        // The character at the offset decides which kind of run is sought. At the end of the text
        // it counts as part of a word, so in "ab cd" both offset 3 and offset 5 give {3, 5}.
        const bool separator = at < window.size() ? IsSeparator(window[at]) : false;
        while (start > 0 && IsSeparator(window[start - 1]) == separator)
            --start;
        while (end < window.size() && IsSeparator(window[end]) == separator)
            ++end;
    } else {
        // Both bytes must lie in the window; a lone CR or LF ends nothing.
        const auto breakAt = [&](qsizetype k) {
            return window[k] == '\r' && k + 1 < window.size() && window[k + 1] == '\n';
        };
        // Goes back until a whole break lies just before start. In "ab", CR LF, "cd", offset 5
        // stops at 4, the first character after the LF.
        while (start > 0 && !(start >= 2 && breakAt(start - 2)))
            --start;
        while (end < window.size() && !breakAt(end))
            ++end;
        // In the same text offset 1 gives {0, 4}. With the break included, segments adjoin without
        // gaps, and neighbour() relies on that to step from one to the next.
        if (end + 1 < window.size() && breakAt(end))
            end += 2; // a paragraph holds the break that ends it
    }
    // From places in the window back to places in the field.
    return {windowStart + start, windowStart + end};
}

QString TextFieldAccessible::segmentText(std::pair<qsizetype, qsizetype> segment, int *startOffset,
                                         int *endOffset) const
{
    *startOffset = ToOffset(segment.first);
    *endOffset = ToOffset(segment.second);
    // The offsets describe the whole segment, even when text() returns only its first QueryLimit
    // characters.
    return text(*startOffset, *endOffset);
}

QString TextFieldAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                          int *endOffset) const
{
    return segmentText(segmentAt(offset, boundaryType), startOffset, endOffset);
}

QString TextFieldAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                              int *endOffset) const
{
    return neighbour(offset, boundaryType, -1, startOffset, endOffset);
}

QString TextFieldAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                             int *endOffset) const
{
    return neighbour(offset, boundaryType, 1, startOffset, endOffset);
}

// When there is no such neighbour the result is an empty string with both offsets at -1, which
// tells it from an empty segment at a real place.
QString TextFieldAccessible::neighbour(int offset, QAccessible::TextBoundaryType type, int side, int *startOffset,
                                       int *endOffset) const
{
    *startOffset = *endOffset = -1;
    if (type == QAccessible::NoBoundary)
        return {};
    // A row's end leaves out its line break, so the next row need not start there. Rows are
    // therefore stepped by number, not by offset.
    if (type == QAccessible::LineBoundary && field()->lines() == TextField::Lines::Multi) {
        const RowLayout &layout = field()->layout_;
        const qsizetype row = layout.cellOf(std::clamp<qsizetype>(offset, 0, field()->length())).row + side;
        if (row < 0 || row >= layout.rowCount())
            return {};
        const RowLayout::Row found = layout.row(row);
        return segmentText({found.start, found.end}, startOffset, endOffset);
    }
    const auto at = segmentAt(offset, type);
    // Without this test the step below would leave the text, be clamped back into it and return
    // the same segment again.
    if (side < 0 ? at.first == 0 : at.second >= field()->length())
        return {};
    // The character just before the segment, or the one at its end, belongs to the neighbour. In
    // "ab cd" the word after offset 0 is the space, {2, 3}: runs of separators count as segments
    // too.
    return segmentText(segmentAt(side < 0 ? at.first - 1 : at.second, type), startOffset, endOffset);
}

int TextFieldAccessible::characterCount() const
{
    return ToOffset(field()->length());
}

QRect TextFieldAccessible::characterRect(int offset) const
{
    // The cell is in viewport coordinates, while assistive technology works in screen coordinates.
    const QRect cell = field()->cellRect(offset);
    return QRect(field()->viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

int TextFieldAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = field()->viewport()->mapFromGlobal(point);
    if (!field()->viewport()->rect().contains(local))
        return -1;
    return ToOffset(field()->placeAtPoint(local).position);
}

void TextFieldAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The range is shown by selecting it, which replaces the selection the user had.
    field()->setSelection(startIndex, qsizetype(endIndex) - startIndex);
}

QString TextFieldAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // One look for the whole text.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void TextFieldAccessible::editText(qsizetype from, qsizetype count, const QString &text)
{
    // All three editing calls pass through here, so this one test covers them.
    if (!editable())
        return;
    const qsizetype size = field()->length();
    from = std::clamp<qsizetype>(from, 0, size);
    // The limit depends on from, so from is clamped first. With 10 characters, from 8 and count 5
    // remove 2; a negative count from reversed offsets removes none.
    count = std::clamp<qsizetype>(count, 0, size - from);
    field()->editAsUser(from, count, BytesFromText(text));
}

void TextFieldAccessible::deleteText(int startOffset, int endOffset)
{
    editText(startOffset, qsizetype(endOffset) - startOffset, {});
}

void TextFieldAccessible::insertText(int offset, const QString &text)
{
    editText(offset, 0, text);
}

void TextFieldAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    editText(startOffset, qsizetype(endOffset) - startOffset, text);
}

void InstallTextFieldAccessibility()
{
    // Installing the same factory again leaves one in the list.
    QAccessible::installFactory(TextFieldFactory);
}

void AnnounceTextChange(TextField &field, qsizetype from, qsizetype removed, qsizetype inserted)
{
    // Tested first, so that without a listener an edit costs no reading of the text.
    if (!QAccessible::isActive() || (removed == 0 && inserted == 0))
        return;
    // As QPlainTextEdit does: the characters that went are told by their number, as
    // spaces; those that came, by themselves (up to QueryLimit of them).
    const QString added = TextFromBytes(field.mid(from, std::min(inserted, TextFieldAccessible::QueryLimit)));
    // The removed characters are gone from the field by now; only their number is known.
    const QString gone(ToOffset(std::min(removed, TextFieldAccessible::QueryLimit)), QLatin1Char(' '));
    if (removed == 0) {
        QAccessibleTextInsertEvent event(&field, ToOffset(from), added);
        QAccessible::updateAccessibility(&event);
    } else if (inserted == 0) {
        QAccessibleTextRemoveEvent event(&field, ToOffset(from), gone);
        QAccessible::updateAccessibility(&event);
    } else {
        // Three characters at 10 replaced by five are told as one event: position 10, three spaces
        // gone, the five new characters added.
        QAccessibleTextUpdateEvent event(&field, ToOffset(from), gone, added);
        QAccessible::updateAccessibility(&event);
    }
}

void AnnounceCursor(TextField &field)
{
    if (!QAccessible::isActive())
        return;
    const int cursor = ToOffset(field.cursorPosition());
    // A point serves as a pair, start and end, because a property can hold it.
    const QPoint selection(ToOffset(field.selectionStart()),
                           ToOffset(field.selectionStart() + field.selectionLength()));
    // Every empty selection is the same, none at all, which is where a field starts.
    const QPoint selected = selection.x() == selection.y() ? QPoint() : selection;
    // A property never set reads as (0, 0), equal to no selection. A caret moving from 4 to 5 thus
    // tells no selection change, while dropping a selection of 2 to 6 does.
    if (selected != field.property(ToldSelectionProperty).toPoint()) {
        field.setProperty(ToldSelectionProperty, selected);
        QAccessibleTextSelectionEvent event(&field, selection.x(), selection.y());
        // The caret may be at either end of the selection, and the event by itself assumes the
        // end.
        event.setCursorPosition(cursor);
        QAccessible::updateAccessibility(&event);
    }
    // Sent on each call, after any selection event, even if the caret has not moved.
    QAccessibleTextCursorEvent moved(&field, cursor);
    QAccessible::updateAccessibility(&moved);
}
