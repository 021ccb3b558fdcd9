// The program as a test runs it in a process of its own: the real window with port 1 at
// the device given as the argument, problems written to standard error instead of a box.
// It connects, starts a sequence of "AB" and "C" with no delays and 30000 repetitions,
// prints "running" and then runs as the program does, until a signal or the close box
// ends it. A Connect that fails prints "not connected" and ends with status 1. With
// "--log FILE" or "--raw FILE" after the device, the session is recorded there, and no
// sequence runs.
#include "app/mainwindow.h"
#include "app/program.h"
#include "serial/serialport.h"
#include "tests/support/ports.h"
#include "textfield/textfield.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <cstdio>

namespace {

class StandardErrorAttention : public Attention
{
public:
    void show(const AttentionMessage &message) override
    {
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
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: quendal_on_pty DEVICE [--log FILE | --raw FILE]\n");
        return 2;
    }
    const QString device = QString::fromLocal8Bit(argv[1]);
    StandardErrorAttention attention;
    MainWindow window(PortOneAt(device), &attention);

    window.show();
    QTest::mouseClick(window.cmdConnect, Qt::LeftButton);
    if (!window.MSComm1->portOpen()) {
        std::printf("not connected\n");
        std::fflush(stdout);
        return 1;
    }
    window.Txt_TX->setText(QStringLiteral("65 66 "));
    window.Txt_TX_1->setText(QStringLiteral("67 "));
    window.Txt_tmp_12->setText(QStringLiteral("0"));
    window.Txt_tmp_rep->setText(QStringLiteral("0"));
    window.Txt_repetitive->setText(QStringLiteral("30000"));
    // A recorded session runs no sequence: each of its sends would discard what has come
    // in and not been read yet, and the recording is of what the device sends.
    if (argc != 4)
        QTest::mouseClick(window.Cmd_start_send, Qt::LeftButton);
    std::printf("running\n");
    std::fflush(stdout);
    return RunProgram(window, [&window, argc, argv] {
        if (argc != 4)
            return;
        const bool raw = qstrcmp(argv[2], "--raw") == 0;
        const RecordingChoice choice{QString::fromLocal8Bit(argv[3]), raw ? LogKind::Raw : LogKind::Timed};
        if (const std::optional<QString> problem = window.recording().start(choice))
            std::fprintf(stderr, "attention: %s\n", problem->toLocal8Bit().constData());
    });
}
