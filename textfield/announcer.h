#pragma once
// What the window says to a screen reader wherever the focus is: a notification, a
// hidden object that is shown for a moment with the message as its name, which a screen
// reader speaks as it appears (Orca does so for an object of the notification role; it
// speaks none of the others a Qt 6.4 window can give, such as a status bar's or a
// label's change, when the focus is elsewhere). Nothing shows on the screen.

#include <QString>
#include <QWidget>

class Announcer : public QWidget
{
    Q_OBJECT
public:
    explicit Announcer(QWidget *parent);

    // Says `message`, after what the screen reader is still saying. Nothing when no
    // assistive technology listens.
    void announce(const QString &message);
    // The last message announced.
    QString message() const { return accessibleName(); }
};
