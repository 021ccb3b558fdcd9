#pragma once
// The file the spill pool's blocks go to: where it is made, its slots, and the reads and
// writes of a slot.
//
// Where: in the given directory, else in $XDG_CACHE_HOME/quendal (or ~/.cache/quendal),
// made private to the user if missing, else in the temporary directory. Mode 0600, and
// without a name (O_TMPFILE, or created and unlinked at once where the file system cannot),
// so that the text on it goes with the process however the process ends.
//
// The file is a row of slots of SlotSize bytes. A slot is taken for a block's copy and
// given back when the copy is no longer wanted: its space goes back to the file system (a
// hole punched), and the whole file is emptied when no slot is held.
//
// The file is made, written and given space back on the background writer's thread
// (open(), write() and giveBack() touch nothing but the descriptor, the directory and
// their own counts); everything else on the thread that uses the pool, which reads the
// descriptor and the directory only once the writer has answered that the file is made.

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

class SpillFile
{
public:
    static constexpr qsizetype SlotSize = 256 * 1024;

    // `directory` empty: the cache directory, else the temporary one. `unnamedFile`:
    // whether to make the file with O_TMPFILE (else with a name unlinked at once).
    SpillFile(QString directory, bool unnamedFile);
    ~SpillFile();
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;

    struct OpenFailure
    {
        int error = 0; // the errno of the last directory tried
        QString reasons; // each directory tried and the system's reason, one a line
    };
    // Makes the file, on the writer's thread; what went wrong when it could not be made
    // anywhere.
    std::optional<OpenFailure> open();
    bool isOpen() const { return fd_ >= 0; }
    // Where the file is (once made), or was asked to be.
    const QString &directory() const { return directory_; }
    // The file's length, its holes included.
    qint64 size() const { return slots_ * SlotSize; }

    // A slot for a block's copy, and the slot given back. Giving one back only keeps the
    // count; what the file system gets back is the writer's to do (giveBack), in its turn
    // before any later write, so that the window's thread never waits on the disk for it.
    struct SlotRelease
    {
        qint64 slot = -1;
        bool wholeFile = false; // the last slot held: all of the file goes back
    };
    qint64 takeSlot();
    [[nodiscard]] SlotRelease releaseSlot(qint64 slot);
    // On the writer's thread: the slot's space back to the file system (a hole), or the
    // whole file's once nothing is held.
    void giveBack(const SlotRelease &release);

    // `count` bytes from `offset` in the slot; 0, or the errno of the failure (EIO for a
    // file shorter than it should be).
    [[nodiscard]] int read(qint64 slot, qsizetype offset, qsizetype count, char *out) const;
    // The block's bytes to its slot, on the writer's thread; 0, or the errno of the failure.
    // Every DropEvery writes it asks the system to drop the file's pages from its cache
    // (they are written by then), so that the file's cache stays small.
    [[nodiscard]] int write(qint64 slot, const char *data, qsizetype count);

private:
    QString directory_;
    bool unnamedFile_;
    int fd_ = -1;
    bool punchHoles_ = true; // the writer's own
    qint64 slots_ = 0; // slots the file has room for, held or not
    qint64 held_ = 0; // slots taken and not given back
    std::vector<qint64> freeSlots_;
    // The writer's own.
    qint64 sinceDrop_ = 0;
    bool adviceRefused_ = false;
};

// A system error number as the system says it, for the user.
QString SystemReason(int error);
