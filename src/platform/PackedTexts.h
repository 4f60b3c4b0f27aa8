#pragma once

#include <QString>

#include <array>

// Copies of a few texts that live and die together, such as those of one node of a tree, in one
// allocation rather than one each. Each copy holds a reference to it and is followed by a
// terminating zero, as Qt's own texts are; one that is changed is first copied out, as any shared
// text is. An empty text is given as it is.
template <typename... Texts> std::array<QString, sizeof...(Texts)> packedTexts(const Texts &...texts)
{
    const std::array<const QString *, sizeof...(Texts)> sources { &texts... };
    qsizetype units = 0;
    for (const QString *text : sources)
        units += text->isEmpty() ? 0 : text->size() + 1;
    std::array<QString, sizeof...(Texts)> copies;
    if (units == 0) {
        for (std::size_t index = 0; index < sources.size(); ++index)
            copies[index] = *sources[index];
        return copies;
    }
    QString pack(units - 1, Qt::Uninitialized);
    QChar *at = pack.data();
    for (std::size_t index = 0; index < sources.size(); ++index) {
        const QString &text = *sources[index];
        if (text.isEmpty()) {
            copies[index] = text;
            continue;
        }
        std::copy(text.cbegin(), text.cend(), at);
        at[text.size()] = QChar();
        QString::DataPointer piece = pack.data_ptr(); // one more reference to the pack
        piece.ptr = reinterpret_cast<char16_t *>(at);
        piece.size = text.size();
        copies[index] = QString(std::move(piece));
        at += text.size() + 1;
    }
    return copies;
}
