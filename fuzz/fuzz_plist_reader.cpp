// Property-list bytes of any kind must give a value tree or a DomainError, and a tree that was read
// must be written and read back to the same bytes, unless the writer refuses it (text with a lone
// surrogate, which a binary list can hold) with a DomainError.

#include "platform/DomainError.h"
#include "platform/PlistCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PlistValue value;
    try {
        value = PlistCodec::read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const DomainError &) {
        return 0;
    }
    QByteArray written;
    try {
        written = PlistCodec::writeBinary(value);
    } catch (const DomainError &) {
        return 0;
    }
    if (PlistCodec::writeBinary(PlistCodec::read(written)) != written)
        std::abort();
    return 0;
}
