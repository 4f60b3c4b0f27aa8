#include "LibplistReader.h"

#include "Common.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace PlistCodec {

namespace {

struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// libplist keeps integers as 64 unsigned bits and only remembers internally whether a value
// with the top bit set was negative or a large unsigned one. Its XML form tells them apart.
bool isLargeUnsigned(plist_t node)
{
    PlistPtr copy(plist_copy(node));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(copy.get(), &xml, &length);
    const bool negative = xml && std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
    free(xml);
    return !negative;
}

// libplist 2.2 hands a date out as 32-bit seconds and a microsecond part, which truncates, loses the
// sign of dates just before 2001 and overflows after 2069. Its binary form keeps the exact value.
double dateSeconds(plist_t node)
{
    PlistPtr copy(plist_copy(node));
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(copy.get(), &bytes, &length);
    constexpr uint32_t kObjectOffset = 8; // just after "bplist00"
    quint64 bits = 0;
    const bool ok = bytes && length >= kObjectOffset + 9 && quint8(bytes[kObjectOffset]) == 0x33;
    for (uint32_t i = 1; ok && i <= 8; ++i)
        bits = (bits << 8) | quint8(bytes[kObjectOffset + i]);
    free(bytes);
    if (!ok) {
        int32_t seconds = 0;
        int32_t micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        return double(seconds) + double(micros) / 1e6;
    }
    return doubleFromBits(bits);
}

// XML writes a keyed archive's reference as a dictionary of one integer under "CF$UID"; libplist 2.2
// leaves it a dictionary.
bool isUid(plist_t dict)
{
    const plist_t value = plist_dict_get_size(dict) == 1 ? plist_dict_get_item(dict, "CF$UID") : nullptr;
    return value && plist_get_node_type(value) == PLIST_UINT;
}

PlistValue convert(plist_t node, int depth, const QStringList *keys)
{
    checkDepth(depth);
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        if (isUid(node))
            failHoldsUid();
        PlistDict dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                free(key);
                break;
            }
            QString name = QString::fromUtf8(key);
            free(key);
            PlistValue value = convert(item, depth + 1, keys);
            if (keepsKey(keys, name))
                dict.entries().emplace_back(std::move(name), std::move(value));
        }
        free(it);
        return dict;
    }
    case PLIST_ARRAY: {
        PlistArray array;
        const uint32_t count = plist_array_get_size(node);
        array.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            array.push_back(convert(plist_array_get_item(node, i), depth + 1, keys));
        return array;
    }
    case PLIST_STRING: {
        // plist_get_string_val() aborts on a string holding a NUL character; libplist's XML reader
        // keeps nothing readable after one, so the text ends there.
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return QString::fromUtf8(text, text ? qsizetype(strnlen(text, length)) : 0);
    }
    case PLIST_KEY: {
        char *text = nullptr;
        plist_get_key_val(node, &text);
        QString value = QString::fromUtf8(text ? text : "");
        free(text);
        return value;
    }
    case PLIST_UINT: {
        uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        const bool isUnsigned = (bits >> 63) != 0 && isLargeUnsigned(node);
        return PlistInteger{bits, isUnsigned};
    }
    case PLIST_UID:
        failHoldsUid();
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray value(bytes, qsizetype(length));
        free(bytes);
        return value;
    }
    case PLIST_DATE:
        return PlistDate{dateSeconds(node)};
    default:
        throw DomainError(PlistCodec::kErrorDomain, PlistCodec::NotAPropertyList,
                          QStringLiteral("unsupported property-list value"));
    }
}

} // namespace

PlistValue readWithLibplist(const QByteArray &bytes, const QStringList *keys)
{
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    if (!root)
        throw DomainError(kErrorDomain, NotAPropertyList, QStringLiteral("not a property list"));
    PlistPtr owner(root);
    return convert(root, 0, keys);
}

} // namespace PlistCodec
