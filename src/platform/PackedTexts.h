#pragma once

#include <QString>

#include <array>

// Copies of a few texts that live and die together, such as those of one node of a tree, in one
// allocation rather than one each. Each copy holds a reference to it and is followed by a
// terminating zero, as Qt's own texts are; one that is changed is first copied out, as any shared
// text is. An empty text is given as it is.
template <typename... Texts> std::array<QString, sizeof...(Texts)> packedTexts(const Texts &...texts)
{
    std::array<QString, sizeof...(Texts)> copies { texts... }; // shared with the texts until packed
    qsizetype units = 0;
    for (const QString &text : copies)
        units += text.isEmpty() ? 0 : text.size() + 1;
    if (units == 0)
        return copies;
    QString pack(units - 1, Qt::Uninitialized);
    QChar *at = pack.data();
    for (QString &copy : copies) {
        if (copy.isEmpty())
            continue;
        std::copy(copy.cbegin(), copy.cend(), at);
        at[copy.size()] = QChar();
        QString::DataPointer piece = pack.data_ptr(); // one more reference to the pack
        piece.ptr = reinterpret_cast<char16_t *>(at);
        piece.size = copy.size();
        at += copy.size() + 1;
        copy = QString(std::move(piece));
    }
    return copies;
}
