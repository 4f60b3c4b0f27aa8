// The baseline's process, which every benchmark runs: reads the bookmark file named on its command
// line, parses it with libplist and frees what it built, and prints the seconds of the parse and
// the free.

#include "BenchBaseline.h"

#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_baseline <bookmark file>\n");
        return 2;
    }
    QFile file(QFile::decodeName(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = file.readAll();
    std::printf("%.9g\n", BenchBaseline::secondsOf([&bytes] { BenchBaseline::libplistParse(bytes); }));
    return 0;
}
