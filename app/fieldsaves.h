#pragma once
// "Salva con nome…" for the window's fields: the program's file dialog asks for the file,
// the field's snapshot goes there on the program's background writer, and a failure is
// handed to `tell`, in Italian, for the window's Attention.

#include "attention/attention.h"
#include "textstore/backgroundwriter.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

class QWidget;
class TextField;
class TextSave;

class FieldSaves
{
public:
    using Tell = std::function<void(const AttentionMessage &)>;
    // The dialog opens over `window`; the saves are written through `post` (the program's
    // writer's), or with none on the window's thread.
    FieldSaves(QWidget *window, BackgroundPost post, Tell tell);

    // Asks for the file, then saveTo().
    void saveAs(const TextField &field);
    // The field as it is now to `path`, while the window goes on.
    void saveTo(const TextField &field, const QString &path);
    // The end of the program: every save still going handed whole to the writer, and
    // its file committed, waiting no later than `deadline`. Gives the files of the saves
    // not finished by then (the disk does not answer), which may be asked for again; a
    // save that never finishes leaves no file of its own behind.
    QStringList finishAll(std::chrono::steady_clock::time_point deadline);

private:
    QWidget *window_;
    Tell tell_;
    BackgroundPost post_;
    QString lastFolder_;
    std::vector<QPointer<TextSave>> going_;
};
