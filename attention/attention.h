#pragma once
// What the user is to be told of a problem, and the one way of telling it. Everything
// that tells the user of a problem goes through an Attention, so that tests can read what
// would have been shown; the window's is a message box (app/attentionbox.h).

#include <QString>
#include <QStringList>

struct AttentionMessage
{
    QStringList lines; // the prompt, one entry per line
    QString detail; // the operating system's reason, shown as detailed text; may be empty
    friend bool operator==(const AttentionMessage &, const AttentionMessage &) = default;
};

class Attention
{
public:
    virtual ~Attention() = default;
    // Returns when the user has dismissed it.
    virtual void show(const AttentionMessage &message) = 0;
};
