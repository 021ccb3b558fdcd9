#pragma once
// "Salva con nome…" in a text field's context menu: the field's exact bytes (code-page
// bytes, CR LF as stored) to a file the user names.

#include <QByteArrayView>
#include <QString>
#include <functional>
#include <optional>

class TextField;

// Writes `bytes` to `path` as they are, nothing added, through a QSaveFile: the file ends
// up holding all of them, or keeps what it held before and nothing of the write is left
// beside it. Gives the system's reason when it could not.
std::optional<QString> SaveBytesToFile(QByteArrayView bytes, const QString &path);

// Asks for a file in a QFileDialog ("Salva con nome"), then SaveFieldTo.
void SaveFieldAs(TextField &field);

// Takes the field's bytes as they are now and writes them to `path` on a thread of its
// own, so that the window answers while a large field goes to the disk. `finished` runs
// on the field's thread afterwards; without one, a failure is told in a box ("Attenzione",
// the error icon) over the field's window. Neither changes anything in the window.
using SaveFinished = std::function<void(const std::optional<QString> &failure)>;
void SaveFieldTo(TextField &field, const QString &path, SaveFinished finished = {});

// Waits for the saves still being written: the end of the program leaves no file half
// written.
void WaitForSaves();
