/*
 * Turns a folder tree into a map from path to bytes, so that listings taken before and after a
 * step can be compared as a whole.
 */
#include "tests/support/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("(unreadable)");
}

QMap<QString, QByteArray> Listing(const QString &folder)
{
    QMap<QString, QByteArray> listing;
    // System also brings in sockets, pipes and dangling links.
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        listing.insert(path, entries.fileInfo().isFile() ? Contents(path) : QByteArrayLiteral("(folder)"));
    }
    return listing;
}
