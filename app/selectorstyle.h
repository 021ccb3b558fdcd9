#pragma once
// The look of the window's selectors: a slim frame and drop-down arrow, so that the edit
// field of a selector 33 pixels wide shows three digits whole.

class QStyle;
class QWidget;

// A style for the selectors, owned by `owner`: the application's own style with the combo
// box's frame one pixel and its arrow NarrowArrowWidth pixels wide.
QStyle *NewSelectorStyle(QWidget *owner);

inline constexpr int NarrowArrowWidth = 9;
