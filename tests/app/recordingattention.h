#pragma once
// Keeps the messages the program would have shown, in place of a modal box.

#include "serial/attention.h"

#include <QList>

class RecordingAttention : public Attention
{
public:
    void show(const AttentionMessage &message) override { shown.append(message); }
    QList<AttentionMessage> shown;
};
