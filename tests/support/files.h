#pragma once
// Files as tests look at them: a file's bytes, a folder's every entry, and a file size
// limit that makes writes fail as a full disk does.

#include <QByteArray>
#include <QMap>
#include <QString>

#include <csignal>
#include <sys/resource.h>

// The file's bytes, or "(unreadable)".
QByteArray Contents(const QString &path);
// Every entry under `folder`, with its contents: what a failed write must leave alone.
QMap<QString, QByteArray> Listing(const QString &folder);

// A file size limit for this process while it lives: writes beyond it fail (EFBIG), and
// SIGXFSZ, which would end the process, is ignored meanwhile.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};
