#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// What the server's tree would add to the bookmark file, told from the reply's text in one pass that
// builds nothing and copies nothing: a tree no bookmark file could hold is refused before it is read.
class ServerTreeFileSize
{
public:
    // An upper bound of the bytes the tree takes in a written bookmark file, each of its nodes written
    // as new to the file; the file's own nodes aside.
    static qint64 estimate(QByteArrayView json);

private:
    // What the pass finds: the objects (every node is one, and so is any object under a field the
    // tree does not read) and the bytes of the titles and addresses as the file holds them.
    struct Counts
    {
        qint64 objects = 0;
        qint64 textBytes = 0;
    };

    static Counts count(QByteArrayView json);
    // The string whose opening quote `at` is just past, up to its closing quote, which `at` ends
    // just past: the bytes its text takes as a string of the file.
    static qint64 stringBytes(const char *&at, const char *end);
    // The file's bytes for `objects` nodes and their texts, at the widths of references and offsets given.
    static qint64 fileBytes(const Counts &counts, int refSize, int offsetSize);
};
