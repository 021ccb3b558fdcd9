/*
 * A first-in, first-out queue made of a store that grows at its end and an offset that moves past
 * what has been read.
 */
#include "serial/inputbacklog.h"

#include "textstore/textstore.h"

#include <algorithm>

// ownPool_ is declared before store_, so it is built first and destroyed last.
InputBacklog::InputBacklog(SpillPool *pool)
    : ownPool_(pool ? nullptr : std::make_unique<SpillPool>()),
      store_(std::make_unique<TextStore>(pool ? *pool : *ownPool_))
{}

InputBacklog::~InputBacklog() = default;

qsizetype InputBacklog::size() const
{
    return store_->size() - readFrom_;
}

void InputBacklog::append(QByteArrayView bytes)
{
    store_->append(bytes);
}

QByteArray InputBacklog::take(qsizetype limit)
{
    // With 10 bytes stored and 6 read, take(8) gives 4.
    const qsizetype count = std::min(limit, size());
    if (count <= 0)
        return {};
    QByteArray taken = store_->mid(readFrom_, count);
    readFrom_ += count;
    if (isEmpty())
        clear();
    return taken;
}

void InputBacklog::clear()
{
    if (store_->size() > 0)
        store_->assign({});
    readFrom_ = 0;
}
