#pragma once
// The mark on a field that says what is wrong with its text: a tinted background, the
// reason as the field's accessible description, and a line at the field's foot.

#include <QPalette>
#include <QString>

#include <functional>
#include <optional>

class QAbstractScrollArea;
class QLabel;

class FieldMark
{
public:
    // A refusal (text that cannot be used) is tinted red, a warning (text that is used,
    // but not as it reads) amber.
    enum class Kind { Refusal, Warning };
    // Gives the field's viewport a foot of `height` pixels below its text, 0 for none.
    using ReserveFoot = std::function<void(int height)>;

    // The line at the foot starts `indent` pixels in, as the field's text does.
    FieldMark(QAbstractScrollArea &field, int indent, ReserveFoot reserveFoot);

    // The field's own palette and description are kept when a mark comes and given back
    // when it goes; `line` is the reason's first line when empty.
    void set(const QString &reason, Kind kind, const QString &line);
    void clear();
    std::optional<Kind> kind() const { return kind_; }
    // What the line at the foot says; empty when unmarked.
    QString line() const { return line_; }
    // A field too small for the line leaves it to its window.
    void setLineShown(bool shown);
    // The line fitted to the field again, after the field changed size.
    void fit();

private:
    void place();
    void fitLine();

    QAbstractScrollArea *field_;
    int indent_;
    ReserveFoot reserveFoot_;
    std::optional<Kind> kind_;
    // While marked: the field's own palette (none when it takes its parent's) and
    // accessible description, to come back with clear().
    std::optional<QPalette> unmarkedPalette_;
    QString unmarkedDescription_;
    QString line_;
    QLabel *lineLabel_ = nullptr;
    bool lineShown_ = true;
};
