#pragma once
// Keeps the messages the program would have shown, in place of a modal box.

#include "serial/attention.h"

#include <QList>
#include <functional>

class RecordingAttention : public Attention
{
public:
    void show(const AttentionMessage &message) override
    {
        shown.append(message);
        if (whileShown)
            whileShown();
    }
    QList<AttentionMessage> shown;
    // Runs as if the box were up, for a test that lets the event loop turn meanwhile.
    std::function<void()> whileShown;
};
