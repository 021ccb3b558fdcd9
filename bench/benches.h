#pragma once
// The benchmarks of quendal_bench, one function each; each prints its figures and gives
// the exit status (non-zero when a check of what the fields hold failed).

#include <string>

namespace bench {

struct Options
{
    double seconds = 10; // receive, paced: how long the device sends; soak: how long it runs
    int runs = 15; // start: launches of each program
    double maxMB = 400; // receive: the device stops after this much, to bound memory;
                        // scan: the largest field; save: the field (at most 100 MB);
                        // memory: each flat-out stream
    bool longRun = false; // append: more samples per size
    double singleMB = 50; // memory: the stream of one-byte chunks
    std::string shape; // memory: the one stream shape this process runs; record: the one kind
    double memoryMB = 1000; // record: what the memory rows receive flat out
};

int Append(const Options &options);
int Receive(const Options &options);
int Record(const Options &options);
int Paced(const Options &options);
int Sequence(const Options &options);
int Start(const Options &options);
int Soak(const Options &options);
int Backlog(const Options &options);
int Flood(const Options &options);
int Scan(const Options &options);
int Save(const Options &options);
int Memory(const Options &options);
int Copy(const Options &options);
int FrozenDisk(const Options &options);

} // namespace bench
