#pragma once
// "Salva con nome…" for the window's fields: the program's file dialog asks for the file,
// the field's snapshot goes there on the program's background writer, and a failure is
// handed to `tell`, in Italian, for the window's Attention.

#include "serial/attention.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class BackgroundWriter;
class QWidget;
class TextField;
class TextSave;

class FieldSaves
{
public:
    using Tell = std::function<void(const AttentionMessage &)>;
    // The dialog opens over `window`.
    FieldSaves(QWidget *window, Tell tell);

    // Where the saves are written from now on; none: on the window's thread.
    void setWriter(BackgroundWriter *writer) { writer_ = writer; }

    // Asks for the file, then saveTo().
    void saveAs(const TextField &field);
    // The field as it is now to `path`, while the window goes on.
    void saveTo(const TextField &field, const QString &path);
    // Every save still going handed whole to the writer (the end of the program, which
    // then stops the writer and so finishes the files).
    void finishAll();

private:
    QWidget *window_;
    Tell tell_;
    BackgroundWriter *writer_ = nullptr;
    QString lastFolder_;
    std::vector<QPointer<TextSave>> going_;
};
