// The program as a test runs it in a process of its own: the real window with port 1 at
// the device given as the argument, problems written to standard error instead of a box.
// It connects, starts a sequence of "AB" and "C" with no delays and 30000 repetitions,
// prints "running" and then runs as the program does, until a signal or the close box
// ends it. A Connect that fails prints "not connected" and ends with status 1. With
// "--log FILE", "--csv FILE" or "--raw FILE" after the device, the session is recorded there, and no
// sequence runs. With "--hold-writer", the program's writer is given a task that never
// returns as soon as it exists: a disk that does not answer (a process in D state inside
// a write, as on a frozen file system). With "--idle", it connects and runs no sequence,
// shows problems in the program's own boxes, and reads lines on standard input: "focus
// NAME" gives the focus to the control NAME and prints "focused NAME" (a screen reader's
// check drives the window so). With "--connect-time", how long the Connect held
// the window's thread is told on standard error ("connect held the window N ms"), once
// the port is open or the user has been told why not.
#include "app/mainwindow.h"
#include "app/program.h"
#include "serial/serialport.h"
#include "tests/support/ports.h"
#include "textfield/textfield.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

class StandardErrorAttention : public Attention
{
public:
    int shown = 0;
    void show(const AttentionMessage &message) override
    {
        ++shown;
        for (const QString &line : message.lines)
            std::fprintf(stderr, "attention: %s\n", line.toLocal8Bit().constData());
        if (!message.detail.isEmpty())
            std::fprintf(stderr, "attention detail: %s\n", message.detail.toLocal8Bit().constData());
        std::fflush(stderr);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    std::optional<RecordingChoice> recordTo;
    bool holdWriter = false;
    bool idle = false;
    bool connectTime = false;
    bool usable = argc >= 2;
    for (int i = 2; usable && i < argc; ++i) {
        if (qstrcmp(argv[i], "--hold-writer") == 0)
            holdWriter = true;
        else if (qstrcmp(argv[i], "--connect-time") == 0)
            connectTime = true;
        else if (qstrcmp(argv[i], "--idle") == 0)
            idle = true;
        else if ((qstrcmp(argv[i], "--log") == 0 || qstrcmp(argv[i], "--raw") == 0 || qstrcmp(argv[i], "--csv") == 0)
                 && i + 1 < argc && !recordTo) {
            const LogKind kind = qstrcmp(argv[i], "--raw") == 0 ? LogKind::Raw
                : qstrcmp(argv[i], "--csv") == 0                ? LogKind::Csv
                                                                : LogKind::Timed;
            recordTo = RecordingChoice{QString::fromLocal8Bit(argv[i + 1]), kind};
            ++i;
        } else
            usable = false;
    }
    if (!usable) {
        std::fprintf(stderr,
                     "usage: quendal_on_pty DEVICE [--log FILE | --csv FILE | --raw FILE] [--hold-writer] [--idle] "
                     "[--connect-time]\n");
        return 2;
    }
    const QString device = QString::fromLocal8Bit(argv[1]);
    StandardErrorAttention attention;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    commands.setEnabled(false);
    const auto started = [&](MainWindow &window, BackgroundWriter &writer) {
        window.show();
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(window.controls().cmdConnect, Qt::LeftButton);
        if (connectTime) {
            const qint64 heldMs = clock.elapsed();
            (void)QTest::qWaitFor([&] { return window.controls().MSComm1->portOpen() || attention.shown > 0; }, 35000);
            std::fprintf(stderr, "connect held the window %lld ms\n", static_cast<long long>(heldMs));
            std::fflush(stderr);
        }
        if (!window.controls().MSComm1->portOpen()) {
            std::printf("not connected\n");
            std::fflush(stdout);
            return false;
        }
        window.controls().Txt_TX->setText(QStringLiteral("65 66 "));
        window.controls().Txt_TX_1->setText(QStringLiteral("67 "));
        window.controls().Txt_tmp_12->setText(QStringLiteral("0"));
        window.controls().Txt_tmp_rep->setText(QStringLiteral("0"));
        window.controls().Txt_repetitive->setText(QStringLiteral("30000"));
        // A recorded session runs no sequence: each of its sends would discard what has
        // come in and not been read yet, and the recording is of what the device sends.
        if (!recordTo && !idle)
            QTest::mouseClick(window.controls().Cmd_start_send, Qt::LeftButton);
        if (idle) {
            QObject::connect(&commands, &QSocketNotifier::activated, &window, [&window, &commands] {
                char line[256];
                if (!std::fgets(line, sizeof line, stdin)) {
                    commands.setEnabled(false);
                    return;
                }
                const QByteArray command = QByteArray(line).trimmed();
                const QByteArray name = command.startsWith("focus ") ? command.sliced(6) : QByteArray();
                if (QWidget *control = window.findChild<QWidget *>(QString::fromLatin1(name))) {
                    control->setFocus(Qt::TabFocusReason);
                    std::printf("focused %s\n", name.constData());
                } else {
                    std::printf("not understood: %s\n", command.constData());
                }
                std::fflush(stdout);
            });
            commands.setEnabled(true);
        }
        std::printf("running\n");
        std::fflush(stdout);
        if (holdWriter)
            writer.post([] {
                for (;;)
                    std::this_thread::sleep_for(std::chrono::hours(1));
            });
        if (recordTo) {
            if (const std::optional<QString> problem = window.recording().start(*recordTo))
                std::fprintf(stderr, "attention: %s\n", problem->toLocal8Bit().constData());
        }
        return true;
    };
    return RunProgram(started, PortOneAt(device), idle ? nullptr : &attention);
}
