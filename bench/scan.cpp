// Word moves and word selection in a shown multi-line field holding one long word, as a
// received stream with no spaces leaves it: Ctrl+Left, Ctrl+Right, Ctrl+Backspace,
// Ctrl+Delete and a double-click at the end and in the middle, each with the repaint that
// shows it, in fields of 1, 100 and 400 MB (and 1 GB with --max-mb 1000). Each looks at a bounded stretch around the
// cursor, so the cost must not grow with the field. Every move's result is checked.
//
// Then the same sizes of code text, one paragraph of "65 66 ..." as the received code
// view holds it, wrapped at its spaces: a jump to the middle row, to rows anywhere (most
// of a large field is read back from the fields' file for it), a click there, a digit
// typed and a Backspace there and a digit typed at the end, each with its repaint. A row
// is found from the layout's checkpoints and an edit lays out until its rows meet the old
// ones, so these must not grow with the field either.
#include "bench/benches.h"
#include "bench/device.h"
#include "bench/measure.h"

#include "codetext/conversions.h"
#include "textfield/textfield.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace bench {

namespace {

constexpr qsizetype Piece = 4 * 1024 * 1024;
constexpr std::array<qsizetype, 4> Sizes = {1'000'000, 100'000'000, 400'000'000, 1'000'000'000};
constexpr qsizetype Reach = TextField::WordReach;

enum Move { CtrlLeft, CtrlRight, CtrlBackspace, CtrlDelete, DoubleClickEnd, DoubleClickMiddle, MoveCount };
constexpr std::array<const char *, MoveCount> MoveNames = {"Ctrl+Left from the end",    "Ctrl+Right from the start",
                                                           "Ctrl+Backspace at the end", "Ctrl+Delete at the start",
                                                           "double-click at the end",   "double-click in the middle"};

// Appends 'A' in pieces until the field holds `size` characters.
void FillTo(TextField &field, qsizetype size)
{
    static const QByteArray piece(Piece, 'A');
    while (field.length() < size)
        field.appendBytes(QByteArrayView(piece).first(std::min(Piece, size - field.length())));
}

void Key(TextField &field, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
    QCoreApplication::sendEvent(&field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
    QCoreApplication::sendEvent(&field, &release);
}

void Mouse(TextField &field, QEvent::Type type, QPoint point)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, field.viewport()->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(field.viewport(), &event);
}

class Bench
{
public:
    explicit Bench(qsizetype size) : size_(size)
    {
        field_.resize(600, 400);
        field_.show();
        QCoreApplication::processEvents();
        FillTo(field_, size_);
        QCoreApplication::processEvents();
        field_.viewport()->repaint();
    }

    // Milliseconds, median of the samples taken within a short budget.
    double measure(Move move)
    {
        std::vector<double> samples;
        const double end = Now() + 1.0;
        bool right = true;
        // A wrong result is reported once: the move is not timed again.
        for (int i = 0; i < 200 && right && (samples.empty() || Now() < end); ++i)
            samples.push_back(once(move, right));
        return Median(samples);
    }

private:
    // One move, timed from its event to the repaint that shows it, then checked (`right`
    // tells whether it did what it should) and the field put back as it was.
    double once(Move move, bool &right)
    {
        const qsizetype step = std::min(size_, Reach);
        QPoint point;
        qsizetype clicked = 0;
        switch (move) {
        case CtrlLeft:
        case CtrlBackspace:
            field_.setCursorPosition(size_);
            break;
        case CtrlRight:
        case CtrlDelete:
            field_.setCursorPosition(0);
            break;
        case DoubleClickEnd:
        case DoubleClickMiddle: {
            // Moving the cursor shows the appends that put the text back, scroll bar included.
            field_.setCursorPosition(0);
            QScrollBar *bar = field_.verticalScrollBar();
            bar->setValue(move == DoubleClickEnd ? bar->maximum() : bar->maximum() / 2);
            const QRect view = field_.viewport()->rect();
            point = move == DoubleClickEnd ? view.bottomRight() : view.center();
            // A single click first finds where the point is.
            Mouse(field_, QEvent::MouseButtonPress, point);
            Mouse(field_, QEvent::MouseButtonRelease, point);
            clicked = std::min(field_.cursorPosition(), size_ - 1);
            break;
        }
        case MoveCount:
            break;
        }
        QCoreApplication::processEvents();
        field_.viewport()->repaint();

        const double start = Now();
        switch (move) {
        case CtrlLeft:
            Key(field_, Qt::Key_Left);
            break;
        case CtrlRight:
            Key(field_, Qt::Key_Right);
            break;
        case CtrlBackspace:
            Key(field_, Qt::Key_Backspace);
            break;
        case CtrlDelete:
            Key(field_, Qt::Key_Delete);
            break;
        case DoubleClickEnd:
        case DoubleClickMiddle:
            Mouse(field_, QEvent::MouseButtonPress, point);
            Mouse(field_, QEvent::MouseButtonDblClick, point);
            Mouse(field_, QEvent::MouseButtonRelease, point);
            break;
        case MoveCount:
            break;
        }
        field_.viewport()->repaint();
        const double taken = (Now() - start) * 1e3;

        // Where the move should have left the cursor and the selection, and how much
        // text it should have taken.
        qsizetype cursor = 0, anchor = 0, deleted = 0;
        switch (move) {
        case CtrlLeft:
            cursor = anchor = size_ - step;
            break;
        case CtrlRight:
            cursor = anchor = step;
            break;
        case CtrlBackspace:
            cursor = anchor = size_ - step;
            deleted = step;
            break;
        case CtrlDelete:
            deleted = step;
            break;
        case DoubleClickEnd:
        case DoubleClickMiddle:
            anchor = std::max<qsizetype>(0, clicked - Reach);
            cursor = std::min(size_, clicked + Reach);
            break;
        case MoveCount:
            break;
        }
        const qsizetype length = field_.length();
        right = field_.cursorPosition() == cursor && field_.selectionStart() == std::min(cursor, anchor)
            && field_.selectionLength() == std::abs(cursor - anchor) && length == size_ - deleted;
        if (!right) {
            Fail(QStringLiteral("%1, %2 characters: cursor %3, selection %4 + %5, length %6;"
                                " expected cursor %7, selection %8 + %9, length %10")
                     .arg(QLatin1String(MoveNames[move]))
                     .arg(size_)
                     .arg(field_.cursorPosition())
                     .arg(field_.selectionStart())
                     .arg(field_.selectionLength())
                     .arg(length)
                     .arg(cursor)
                     .arg(std::min(cursor, anchor))
                     .arg(std::abs(cursor - anchor))
                     .arg(size_ - deleted));
        }
        // The field holds nothing but 'A', so putting back the length puts back the text.
        FillTo(field_, size_);
        QCoreApplication::processEvents();
        return taken;
    }

    qsizetype size_;
    SpillPool pool_; // the field's, which outlives it
    TextField field_{pool_, TextField::Lines::Multi};
};

enum CodeMove { JumpToMiddle, JumpAnywhere, ClickInMiddle, TypeInMiddle, BackspaceInMiddle, TypeAtEnd, CodeMoveCount };
constexpr std::array<const char *, CodeMoveCount> CodeMoveNames = {
    "jump to the middle row",      "jump to a row anywhere",  "click in the middle",
    "a digit typed in the middle", "Backspace in the middle", "a digit typed at the end"};

void TypeKey(TextField &field, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&field, &release);
}

class CodeBench
{
public:
    explicit CodeBench(qsizetype size) : size_(size)
    {
        field_.resize(600, 400);
        field_.show();
        QCoreApplication::processEvents();
        QByteArray piece;
        AppendCodeTextOfBytes(StreamBytes(3, 0, 1024 * 1024), piece);
        while (field_.length() < size_) {
            field_.appendBytes(QByteArrayView(piece).first(std::min(piece.size(), size_ - field_.length())));
            QCoreApplication::processEvents();
        }
        field_.viewport()->repaint();
    }

    double measure(CodeMove move)
    {
        std::vector<double> samples;
        const double end = Now() + 1.0;
        bool right = true;
        for (int i = 0; i < 200 && right && (samples.empty() || Now() < end); ++i)
            samples.push_back(once(move, right));
        return Median(samples);
    }

private:
    QPoint middle() const { return field_.viewport()->rect().center(); }

    // The character before `position`, read without moving the view.
    QString before(qsizetype position)
    {
        field_.setSelection(position - 1, 1);
        return field_.selectedText();
    }

    double once(CodeMove move, bool &right)
    {
        QScrollBar *bar = field_.verticalScrollBar();
        qsizetype at = 0;
        QString removed;
        switch (move) {
        case JumpToMiddle:
            bar->setValue(0);
            break;
        case JumpAnywhere:
            target_ = random_.bounded(bar->maximum() + 1);
            break;
        case ClickInMiddle:
        case TypeInMiddle:
        case BackspaceInMiddle:
            bar->setValue(bar->maximum() / 2);
            field_.viewport()->repaint();
            if (move != ClickInMiddle) {
                Mouse(field_, QEvent::MouseButtonPress, middle());
                Mouse(field_, QEvent::MouseButtonRelease, middle());
                at = field_.cursorPosition();
                if (move == BackspaceInMiddle) {
                    removed = before(at);
                    field_.setCursorPosition(at);
                }
            }
            break;
        case TypeAtEnd:
            field_.setCursorPosition(size_);
            at = size_;
            break;
        case CodeMoveCount:
            break;
        }
        QCoreApplication::processEvents();
        field_.viewport()->repaint();

        const double start = Now();
        switch (move) {
        case JumpToMiddle:
            bar->setValue(bar->maximum() / 2);
            break;
        case JumpAnywhere:
            bar->setValue(target_);
            break;
        case ClickInMiddle:
            Mouse(field_, QEvent::MouseButtonPress, middle());
            Mouse(field_, QEvent::MouseButtonRelease, middle());
            break;
        case TypeInMiddle:
        case TypeAtEnd:
            TypeKey(field_, Qt::Key_7, QStringLiteral("7"));
            break;
        case BackspaceInMiddle:
            TypeKey(field_, Qt::Key_Backspace, QString());
            break;
        case CodeMoveCount:
            break;
        }
        field_.viewport()->repaint();
        const double taken = (Now() - start) * 1e3;

        // What the move should have done, then the field put back as it was.
        QString problem;
        switch (move) {
        case JumpToMiddle:
            if (bar->value() != bar->maximum() / 2)
                problem = QStringLiteral("the view is at row %1 of %2").arg(bar->value()).arg(bar->maximum());
            break;
        case JumpAnywhere:
            if (bar->value() != target_)
                problem = QStringLiteral("the view is at row %1, not %2").arg(bar->value()).arg(target_);
            break;
        case ClickInMiddle:
            // The middle row of a uniform text holds about its middle character.
            if (std::abs(field_.cursorPosition() - size_ / 2) > size_ / 50 + 4096)
                problem = QStringLiteral("the click put the cursor at %1").arg(field_.cursorPosition());
            break;
        case TypeInMiddle:
        case TypeAtEnd:
            if (field_.length() != size_ + 1 || field_.cursorPosition() != at + 1
                || before(at + 1) != QStringLiteral("7"))
                problem = QStringLiteral("length %1 after typing at %2").arg(field_.length()).arg(at);
            field_.setCursorPosition(at + 1);
            TypeKey(field_, Qt::Key_Backspace, QString());
            break;
        case BackspaceInMiddle:
            if (field_.length() != size_ - 1 || field_.cursorPosition() != at - 1)
                problem = QStringLiteral("length %1 after a Backspace at %2").arg(field_.length()).arg(at);
            field_.setCursorPosition(at - 1);
            TypeKey(field_, Qt::Key_unknown, removed);
            break;
        case CodeMoveCount:
            break;
        }
        if (field_.length() != size_ && problem.isEmpty())
            problem = QStringLiteral("the text was not put back: length %1").arg(field_.length());
        right = problem.isEmpty();
        if (!right)
            Fail(QStringLiteral("code text, %1, %2 characters: %3")
                     .arg(QLatin1String(CodeMoveNames[move]))
                     .arg(size_)
                     .arg(problem));
        QCoreApplication::processEvents();
        return taken;
    }

    qsizetype size_;
    SpillPool pool_; // the field's, which outlives it
    TextField field_{pool_, TextField::Lines::Multi};
    QRandomGenerator random_{11};
    int target_ = 0;
};

// Fills a field of each size in turn, one at a time, times each move in it and prints the
// medians, and each size's against the smallest's.
template<typename FieldBench, typename MoveKind, std::size_t Count>
void MeasureSizes(const Options &options, const std::array<const char *, Count> &names)
{
    std::array<std::array<double, Sizes.size()>, Count> ms{};
    std::size_t measured = 0;
    for (std::size_t s = 0; s < Sizes.size() && double(Sizes[s]) <= options.maxMB * 1e6; ++s) {
        const double fillStart = Now();
        // One field per size, gone before the next is filled.
        auto bench = std::make_unique<FieldBench>(Sizes[s]);
        std::printf("  filled to %lld characters in %.1f s\n", (long long)Sizes[s], Now() - fillStart);
        std::fflush(stdout);
        for (std::size_t m = 0; m < Count; ++m)
            ms[m][s] = bench->measure(MoveKind(m));
        measured = s + 1;
    }
    std::printf("\n  %-28s", "median ms per move");
    for (std::size_t s = 0; s < measured; ++s)
        std::printf(" %11lld MB", (long long)(Sizes[s] / 1'000'000));
    for (std::size_t s = 1; s < measured; ++s)
        std::printf("  %4lld MB / 1 MB", (long long)(Sizes[s] / 1'000'000));
    std::printf("\n");
    for (std::size_t m = 0; m < Count; ++m) {
        std::printf("  %-28s", names[m]);
        for (std::size_t s = 0; s < measured; ++s)
            std::printf(" %14.4f", ms[m][s]);
        for (std::size_t s = 1; s < measured; ++s)
            std::printf("  %14.2f", ms[m][0] > 0 ? ms[m][s] / ms[m][0] : 0.0);
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace

int Scan(const Options &options)
{
    Line(QStringLiteral("scan: word moves and word selection in a shown field holding one word of S characters,"
                        " median ms from the event to the repaint that shows it"));
    MeasureSizes<Bench, Move>(options, MoveNames);
    Line(QStringLiteral("scan: rows of a field holding S characters of code text in one paragraph, wrapped at"
                        " its spaces, median ms from the event to the repaint that shows it"));
    MeasureSizes<CodeBench, CodeMove>(options, CodeMoveNames);
    return ExitStatus();
}

} // namespace bench
