// XML property lists of any shape must give a value tree or a DomainError, never a crash, however
// deep or malformed the text; a tree that was read must be written as XML and read back.

#include "platform/DomainError.h"
#include "platform/PlistCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    if (text.startsWith("bplist00"))
        return 0; // the binary reader has a target of its own
    PlistValue value;
    try {
        value = PlistCodec::read(text);
    } catch (const DomainError &) {
        return 0;
    }
    try {
        PlistCodec::read(PlistCodec::writeXml(value));
    } catch (const DomainError &) {
        std::abort();
    }
    return 0;
}
