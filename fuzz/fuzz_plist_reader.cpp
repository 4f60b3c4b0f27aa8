// Property-list bytes of any kind must give a value tree or a DomainError, and a tree that was read
// must be written and read back to the same bytes.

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
    const QByteArray written = PlistCodec::writeBinary(value);
    if (PlistCodec::writeBinary(PlistCodec::read(written)) != written)
        std::abort();
    return 0;
}
