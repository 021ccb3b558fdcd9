#pragma once
// Received bytes that wait while the window cannot show them (a box is up): taken from
// the port as they come, so that nothing piles up in the port's own buffer, and kept in
// a text store, whose blocks beyond the pool's working set go to the fields' file. Read
// back in arrival order, once.

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

class SpillPool;
class TextStore;

class InputBacklog
{
public:
    // In `pool`, which must outlive it; with none, in a pool of its own.
    explicit InputBacklog(SpillPool *pool = nullptr);
    ~InputBacklog();
    InputBacklog(const InputBacklog &) = delete;
    InputBacklog &operator=(const InputBacklog &) = delete;

    bool isEmpty() const { return size() == 0; }
    qsizetype size() const;

    void append(QByteArrayView bytes);
    // The next `limit` bytes at most; what is read leaves, and the store is let go once
    // all of it has been read.
    QByteArray take(qsizetype limit);
    void clear();

private:
    std::unique_ptr<SpillPool> ownPool_;
    std::unique_ptr<TextStore> store_;
    qsizetype readFrom_ = 0;
};
