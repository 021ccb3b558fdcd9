#pragma once
// Writes "shown" to stdout when the window is first painted, then ends the program.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>

class FirstPaint : public QObject
{
public:
    explicit FirstPaint(QWidget &window) : window_(window) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &window_ && event->type() == QEvent::Paint && !told_) {
            told_ = true;
            // After this paint has finished.
            QTimer::singleShot(0, this, [] {
                std::fputs("shown\n", stdout);
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    QWidget &window_;
    bool told_ = false;
};
