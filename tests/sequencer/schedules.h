#pragma once
// The timed sequence's schedules, one list for both of its suites: the sequencer on its
// own against a recording host (ticktable_test) and through the real window
// (sequencer_test). A schedule is written "tick:message tick:message ...". The two differ
// only where the tick count is shown before the run: in the window, setting Txt_Timer runs
// a step of its own at once (message 1 on tick 0), and the run that "Start Send" begins
// then sends on the second tick.

#include <QString>
#include <QTest>

// Columns: afterMessage1, afterMessage2, repetitions, display (the tick count shown before
// the run), expected.
inline void AddScheduleRows(bool inTheWindow)
{
    QTest::addColumn<QString>("afterMessage1");
    QTest::addColumn<QString>("afterMessage2");
    QTest::addColumn<QString>("repetitions");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("expected");

    const char *twoPairs = "1:1 3:2 4:1 6:2";
    const char *onePair = "1:1 3:2";
    struct Row
    {
        const char *name, *afterMessage1, *afterMessage2, *repetitions, *display, *expected;
        const char *inTheWindow = nullptr; // where the window's schedule differs
    };
    const Row rows[] = {
        {"defaults", "200", "200", "1", "", "1:1 202:2 403:1 604:2"},
        {"delays 0", "0", "0", "1", "", twoPairs},
        // On its own, the first tick shows "1" again: no change, no step; the run starts a
        // tick later.
        {"delays 0, display showing 1", "0", "0", "1", "1", "2:1 3:2 5:1 6:2", "0:1 2:1 3:2 5:1 6:2"},
        {"delays 0, display showing 7", "0", "0", "1", "7", twoPairs, "0:1 1:1 3:2 4:1 6:2"},
        {"repetitions empty", "0", "0", "", "", onePair},
        {"repetitions not a number", "0", "0", "abc", "", onePair},
        {"repetitions 0", "0", "0", "0", "", onePair},
        {"repetitions -1", "0", "0", "-1", "", onePair},
        {"repetitions 0.99", "0", "0", "0.99", "", onePair},
        {"repetitions 3abc", "0", "0", "3abc", "", "1:1 3:2 4:1 6:2 7:1 9:2 10:1 12:2"},
        {"repetitions 2.5", "0", "0", "2.5", "", "1:1 3:2 4:1 6:2 7:1 9:2"},
        // Read from the first character: a blank or a tab there reads as 0.
        {"repetitions blank then 2", "0", "0", " 2", "", onePair},
        {"repetitions tab then 2", "0", "0", "\t2", "", onePair},
        {"repetitions 2 then blanks", "0", "0", "2  ", "", "1:1 3:2 4:1 6:2 7:1 9:2"},
        {"delays 1: two ticks between sends", "1", "1", "1", "", "1:1 3:2 5:1 7:2"},
        {"delays 2", "2", "2", "1", "", "1:1 4:2 7:1 10:2"},
        {"delays 5 and 3", "5", "3", "1", "", "1:1 7:2 11:1 17:2"},
        {"delays 2.5 and 3.5 to even", "2.5", " 3.5 ", "1", "", "1:1 4:2 9:1 12:2"},
        {"negative delays as 0", "-5", "-32768", "1", "", twoPairs},
    };
    for (const Row &r : rows)
        QTest::newRow(r.name) << QString::fromLatin1(r.afterMessage1) << QString::fromLatin1(r.afterMessage2)
                              << QString::fromLatin1(r.repetitions) << QString::fromLatin1(r.display)
                              << QString::fromLatin1(inTheWindow && r.inTheWindow ? r.inTheWindow : r.expected);
}

// A new "Start Send" mid-run, with the defaults (200 ms each way, 1 repetition): ticks run
// before it, what went out by then, and all that goes out from the start of the run
// through its end. Columns: ticksBefore, sentBefore, sentAfter.
inline void AddRestartRows()
{
    QTest::addColumn<int>("ticksBefore");
    QTest::addColumn<QString>("sentBefore");
    QTest::addColumn<QString>("sentAfter");
    QTest::newRow("waiting for message 2") << 100 << "1:1"
                                           << "1:1 202:2 403:1 604:2";
    QTest::newRow("waiting for message 1 again") << 250 << "1:1 202:2"
                                                 << "1:1 202:2 403:1 604:2";
    // The run's first tick shows "1" again: the restart's run starts a tick later.
    QTest::newRow("display (Txt_Timer) showing 1") << 2 << "1:1"
                                                   << "2:1 203:2 404:1 605:2";
}
