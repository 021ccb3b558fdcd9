#pragma once
// The look of the window's frames: a line drawn on the window's own colour, with nothing
// laid over the inside, so that a frame and what it holds sit flush on the window.

class QStyle;
class QWidget;

// A style for the frames, owned by `owner`: the application's own style with the group
// box's frame an etched line, one shade darker and one lighter than the frame's
// background, and its inside left as the frame paints it.
QStyle *NewFrameStyle(QWidget *owner);
