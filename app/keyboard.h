#pragma once
// The window at the keyboard: Return and keypad Enter press a focused push button as
// Space does, and the control that has the focus wears a ring that a person sees at a
// glance. Neither changes the focus order.

#include <QColor>

class QWidget;

// Every QPushButton inside `window` (now) takes Return and keypad Enter as Space: down on
// the press, clicked on the release, an auto-repeated key ignored.
void PressButtonsWithReturn(QWidget &window);

// From now on the focused control inside `window` wears a ring in FocusRingColour, the
// yellow of the status line, on the window's teal: FocusRingWidth pixels around the
// control's edge and one on it, drawn over the neighbours it touches.
void ShowFocusRing(QWidget &window);

inline const QColor FocusRingColour(255, 255, 0);
inline constexpr int FocusRingWidth = 2;
