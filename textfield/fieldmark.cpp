// The mark on a field: its tint, its accessible description and the line at its foot.
#include "textfield/fieldmark.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QLabel>

FieldMark::FieldMark(QAbstractScrollArea &field, int indent, ReserveFoot reserveFoot)
    : field_(&field), indent_(indent), reserveFoot_(std::move(reserveFoot))
{}

void FieldMark::set(const QString &reason, Kind kind, const QString &line)
{
    if (!kind_) {
        unmarkedPalette_ = field_->testAttribute(Qt::WA_SetPalette) ? std::optional<QPalette>(field_->palette())
                                                                    : std::nullopt;
        unmarkedDescription_ = field_->accessibleDescription();
    }
    const bool wasMarked = kind_.has_value();
    kind_ = kind;
    QPalette tinted = unmarkedPalette_ ? *unmarkedPalette_ : field_->palette();
    tinted.setColor(QPalette::Base, kind == Kind::Refusal ? QColor(255, 220, 220) : QColor(255, 236, 179));
    field_->setPalette(tinted);
    line_ = line.isEmpty() ? reason.section(u'\n', 0, 0) : line;
    if (field_->accessibleDescription() != reason) {
        field_->setAccessibleDescription(reason);
        QAccessibleEvent described(field_, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
    if (!wasMarked || lineLabel_)
        place();
}

void FieldMark::clear()
{
    if (!kind_)
        return;
    kind_.reset();
    line_.clear();
    if (unmarkedPalette_)
        field_->setPalette(*unmarkedPalette_);
    else
        field_->setPalette(QPalette());
    unmarkedPalette_.reset();
    field_->setAccessibleDescription(unmarkedDescription_);
    unmarkedDescription_.clear();
    QAccessibleEvent described(field_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
    place();
}

void FieldMark::setLineShown(bool shown)
{
    lineShown_ = shown;
    place();
}

void FieldMark::fit()
{
    if (lineLabel_ && lineLabel_->isVisibleTo(field_))
        fitLine();
}

void FieldMark::place()
{
    // The line takes a row of its own below the viewport, so that it covers none of the
    // text; the viewport gives that row back when the mark goes.
    const bool shown = kind_ && lineShown_;
    if (!shown) {
        if (lineLabel_ && lineLabel_->isVisibleTo(field_)) {
            lineLabel_->hide();
            reserveFoot_(0);
        }
        return;
    }
    if (!lineLabel_) {
        lineLabel_ = new QLabel(field_);
        lineLabel_->setObjectName(QStringLiteral("markLine"));
        lineLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
        lineLabel_->setFocusPolicy(Qt::NoFocus);
        lineLabel_->setTextFormat(Qt::PlainText);
        // On the field's own (tinted) base, not on whatever lies behind the frame.
        lineLabel_->setBackgroundRole(QPalette::Base);
        lineLabel_->setForegroundRole(QPalette::Text);
        lineLabel_->setAutoFillBackground(true);
    }
    // A shade darker than the tinted text area, so that it reads as a line of its own.
    QPalette linePalette = field_->palette();
    linePalette.setColor(QPalette::Base, field_->palette().color(QPalette::Base).darker(108));
    lineLabel_->setPalette(linePalette);
    reserveFoot_(lineLabel_->fontMetrics().height());
    lineLabel_->show();
    fitLine();
}

void FieldMark::fitLine()
{
    const QRect view = field_->viewport()->geometry();
    const QRect place(view.left() + indent_, view.bottom() + 1, view.width() - indent_,
                      lineLabel_->fontMetrics().height());
    lineLabel_->setGeometry(place);
    lineLabel_->setText(lineLabel_->fontMetrics().elidedText(line_, Qt::ElideRight, place.width()));
}
