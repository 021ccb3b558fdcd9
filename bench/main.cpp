// quendal_bench: the benchmarks of the program's reception, sending and start-up.
//
//   quendal_bench append [--long]
//   quendal_bench receive [--seconds S] [--max-mb M]   (default 10 s, at most 400 MB)
//   quendal_bench paced [--seconds S]       (default 10)
//   quendal_bench sequence
//   quendal_bench start [--runs N]          (default 15)
//   quendal_bench backlog [--max-mb M]       (default 200 MB)
//   quendal_bench soak [--seconds S]        (default 600)
//   quendal_bench scan [--max-mb M]         (fields of 1, 100 and 400 MB, up to M)
//   quendal_bench save [--max-mb M]         (a field of 100 MB, or M if less)
//   quendal_bench memory [--max-mb M] [--single-mb S]
//                                           (each stream shape M MB flat out, default 1000;
//                                            1-byte chunks S MB, default 50)
//   quendal_bench record [--seconds S] [--max-mb M] [--memory-mb T]
//                                           (rates: S s a run, default 10, at most M MB;
//                                            memory: T MB flat out, default 1000)
//   quendal_bench copy [--max-mb M]         (the trace log past the copy limit: M MB, default 400)
//   quendal_bench frozen-disk [--seconds S] (as root: the cache directory frozen S s, default 20)
#include "bench/benches.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: quendal_bench append|receive|record|flood|paced|sequence|start|soak|backlog|scan|save|memory"
                 "|copy|frozen-disk"
                 " [--seconds S] [--max-mb M] [--single-mb S] [--memory-mb T] [--runs N] [--long]\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    bench::Options options;
    options.seconds = command == "soak" ? 600 : command == "frozen-disk" ? 20 : 10;
    if (command == "memory")
        options.maxMB = 1000;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            options.seconds = std::atof(argv[++i]);
        else if (arg == "--max-mb" && i + 1 < argc)
            options.maxMB = std::atof(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc)
            options.runs = std::atoi(argv[++i]);
        else if (arg == "--long")
            options.longRun = true;
        else if (arg == "--single-mb" && i + 1 < argc)
            options.singleMB = std::atof(argv[++i]);
        else if (arg == "--memory-mb" && i + 1 < argc)
            options.memoryMB = std::atof(argv[++i]);
        else if (arg == "--shape" && i + 1 < argc)
            options.shape = argv[++i];
        else
            return Usage();
    }
    if (options.seconds <= 0 || options.runs <= 0)
        return Usage();

    // The window is shown on the offscreen platform unless the caller chose another.
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (command == "start")
        return bench::Start(options);

    QApplication application(argc, argv);
    if (command == "append")
        return bench::Append(options);
    if (command == "receive")
        return bench::Receive(options);
    if (command == "flood")
        return bench::Flood(options);
    if (command == "record")
        return bench::Record(options);
    if (command == "paced")
        return bench::Paced(options);
    if (command == "sequence")
        return bench::Sequence(options);
    if (command == "backlog")
        return bench::Backlog(options);
    if (command == "soak")
        return bench::Soak(options);
    if (command == "scan")
        return bench::Scan(options);
    if (command == "save")
        return bench::Save(options);
    if (command == "memory")
        return bench::Memory(options);
    if (command == "copy")
        return bench::Copy(options);
    if (command == "frozen-disk")
        return bench::FrozenDisk(options);
    return Usage();
}
