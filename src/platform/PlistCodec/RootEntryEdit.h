#pragma once

#include "BinaryReader.h"
#include "FileBlocks.h"

#include "platform/PlistCodec.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class LockedFile;

namespace PlistCodec {

// The binary list of an open file with its root's entry `key` set anew. The file is checked as the
// full reader checks it, but only the root and the entry are built; everything else is kept as its
// bytes are, neither built nor encoded: the new objects and the new root follow the old objects, the
// objects only the old entry used stay behind unreferenced, and the old offset table is kept and
// grows by the new objects' offsets. Only a file whose objects all lie between the header and the
// offset table is edited so: the kept bytes hold every one of them.
class RootEntryEdit
{
public:
    // Whether the file's bytes are new to the edit, or an edit was opened on the same bytes before:
    // those hold every object before the table, and the full reader took them.
    enum class Check { needed, done };

    // Nothing when the file does not hold a binary list with a dictionary at its root, or holds an
    // object outside the kept bytes: that file is read and written whole.
    // Throws DomainError on content the full reader refuses, a root whose keys repeat (RepeatedKey)
    // or a failed read. The edit reads from `file` as long as it lives.
    static std::unique_ptr<RootEntryEdit> open(const LockedFile &file, const QString &key, Check check);

    // The entry's value in the file, absent when the root has none.
    PlistValue current();
    // Makes `value` the new entry; false when its objects do not fit the file's size of reference,
    // and then the file can only be written anew. Throws DomainError (TooLarge) for a result larger
    // than LockedFile::maxSize().
    bool set(const PlistValue &value);
    // Hands the edited file to `sink`, after set().
    void write(const EditSink &sink) const;

private:
    RootEntryEdit(const LockedFile &file, const QString &key);

    // Whether every object starts after the header and before the offset table: only then do the
    // kept bytes hold them all.
    bool objectsBeforeTable() const;
    // Reads the whole file as the full reader does, keeping nothing; throws where it refuses it.
    void checkReadable();

    // The old offsets, written anew in the new table's wider form.
    void writeTableWidened(const EditSink &sink) const;

    FileBlocks m_blocks;
    BinaryReader m_file;
    QString m_key;
    std::optional<BinaryReader::RootDict> m_root;
    std::size_t m_entry = 0; // the key's place in the root; past the end when it has none
    QByteArray m_objects; // the new objects and the new root
    QByteArray m_tail; // the new objects' offsets and the trailer
    int m_offsetSize = 0; // of the new table
};

} // namespace PlistCodec
