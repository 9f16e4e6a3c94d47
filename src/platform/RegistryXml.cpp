// Registry values in XML: type texts, decoding and encoding of the content,
// and the CR LF writer (a stock pugixml ends lines with LF only).
#include "platform/RegistryXml.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace KwKesto {

namespace {

struct TypeText {
    uint32_t type;
    const char* text;
};

// Read in both directions, by regTypeText and regValueType. A type without a row here counts as
// unreadable, so regValueWrite leaves such a value untouched.
const TypeText typeTexts[] = {
    {kwRegSz, "SZ"},     {kwRegExpandSz, "E_SZ"}, {kwRegBinary, "BIN"},
    {kwRegDword, "DW"},  {kwRegMultiSz, "M_SZ"},  {kwRegQword, "QW"},
};

// Gives -1 for any other character, the terminating NUL included.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal after "0x" or "#x", else decimal: "#x1F" gives 31, "31" gives 31, and text without
// leading digits gives 0. The x must be lower case.
uint32_t dwordParse(const char* text) {
    if ((text[0] == '0' || text[0] == '#') && text[1] == 'x')
        return static_cast<uint32_t>(strtoul(text + 2, nullptr, 16));
    return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

// Turns every line feed into CR LF on its way to the file.
class CrLfWriter : public pugi::xml_writer {
public:
    explicit CrLfWriter(FILE* file) : file_(file) {}
    void write(const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        const char* end = p + size;
        // Writes the run before each line feed, then CR LF in its place: "a\nb" goes out as "a",
        // CR LF, "b". A failed write is only remembered in ok_, as this interface has no way to
        // return it.
        while (p < end) {
            const char* lf = static_cast<const char*>(memchr(p, '\n', end - p));
            const char* stop = lf ? lf : end;
            if (stop > p && fwrite(p, 1, stop - p, file_) != size_t(stop - p))
                ok_ = false;
            if (!lf)
                break;
            if (fwrite("\r\n", 1, 2, file_) != 2)
                ok_ = false;
            p = lf + 1;
        }
    }
    bool ok() const { return ok_; }

private:
    FILE* file_;
    bool ok_ = true;
};

} // namespace

const char* regTypeText(uint32_t type) {
    for (const TypeText& t : typeTexts)
        if (t.type == type)
            return t.text;
    return "";
}

// The match is case-sensitive: "dw" gives kwRegNone.
uint32_t regValueType(pugi::xml_node value) {
    pugi::xml_attribute attr = value.attribute("Type");
    if (!attr)
        return kwRegNone;
    for (const TypeText& t : typeTexts)
        if (strcmp(t.text, attr.value()) == 0)
            return t.type;
    return kwRegNone;
}

bool regTypeReadable(uint32_t type) {
    return *regTypeText(type) != '\0';
}

bool regNameEquals(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

uint32_t regValueSize(pugi::xml_node value, uint32_t type) {
    const char* text = value.text().get();
    switch (type) {
    case kwRegSz:
    case kwRegExpandSz:
        return static_cast<uint32_t>(strlen(text) + 1);
    // Two digits make a byte, and an odd last digit is not counted: "ABC" needs 1 byte.
    case kwRegBinary:
        return static_cast<uint32_t>(strlen(text) / 2);
    case kwRegDword:
        return 4;
    case kwRegQword:
        return 8;
    case kwRegMultiSz: {
        pugi::xml_node list = value.child("MultiSz");
        if (!list)
            return 0;
        // Starts at 1 for the NUL that closes the whole list: "ab" and "c" need 1 + 3 + 2 = 6
        // bytes.
        uint32_t size = 1;
        for (pugi::xml_node sz : list.children("Sz"))
            size += static_cast<uint32_t>(strlen(sz.text().get()) + 1);
        // A list without strings still takes two NULs, while a missing MultiSz element takes none.
        return list.child("Sz") ? size : 2;
    }
    default:
        return 0;
    }
}

bool regValueRead(pugi::xml_node value, uint32_t type, uint8_t* data, uint32_t size) {
    const uint32_t needed = regValueSize(value, type);
    if (type == kwRegMultiSz) {
        pugi::xml_node list = value.child("MultiSz");
        uint32_t at = 0;
        for (pugi::xml_node sz : list.children("Sz")) {
            const char* s = sz.text().get();
            const uint32_t n = static_cast<uint32_t>(strlen(s) + 1);
            // Stops at the first string that does not fit, so data never holds a cut-off string.
            if (at + n > size)
                break;
            memcpy(data + at, s, n);
            at += n;
        }
        if (needed > size)
            return false;
        // An empty list gets the first of its two NULs here and the second below. After real
        // strings, at is already needed - 1 and only the closing NUL is left to add.
        if (list && !list.child("Sz"))
            data[at++] = '\0';
        if (at < needed)
            data[at] = '\0';
        return true;
    }
    if (needed > size)
        return false;
    const char* text = value.text().get();
    switch (type) {
    case kwRegSz:
    case kwRegExpandSz:
        memcpy(data, text, needed);
        break;
    case kwRegBinary:
        for (uint32_t i = 0; i < needed; ++i) {
            const int hi = hexDigit(text[2 * i]);
            const int lo = hexDigit(text[2 * i + 1]);
            // A bad high digit with a good low one stores the low digit alone, then ends the loop:
            // "G5" stores 5. Bytes after the stop keep what data held before, and the result is
            // still true.
            if (hi < 0 && lo >= 0)
                data[i] = static_cast<uint8_t>(lo);
            if (hi < 0 || lo < 0)
                break;
            data[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        break;
    case kwRegDword: {
        const uint32_t v = dwordParse(text);
        memcpy(data, &v, 4);
        break;
    }
    case kwRegQword: {
        const uint64_t v = strtoull(text, nullptr, 10);
        memcpy(data, &v, 8);
        break;
    }
    default:
        break;
    }
    return true;
}

uint32_t regValueWrite(pugi::xml_node value, uint32_t type, const uint8_t* data, uint32_t size) {
    if (!regTypeReadable(type))
        return 0;
    // The old content goes before the new is checked, so a result of 87 or 2 does not bring it
    // back.
    if (pugi::xml_node first = value.first_child())
        value.remove_child(first);
    if (type == kwRegMultiSz) {
        pugi::xml_node list = value.append_child("MultiSz");
        if (!list)
            return 2;
        const char* p = reinterpret_cast<const char*>(data);
        uint32_t at = 0;
        // The last byte is left out of the search because it is the list's closing NUL. For
        // "ab\0c\0\0", size 6, at goes 0, 3, 5 and the loop ends. Testing size first keeps size -
        // 1 from wrapping.
        while (size > 0 && at < size - 1) {
            const void* nul = memchr(p + at, '\0', size - 1 - at);
            if (!nul)
                return 87;
            const uint32_t len = static_cast<uint32_t>(static_cast<const char*>(nul) - (p + at));
            pugi::xml_node sz = list.append_child("Sz");
            if (!sz)
                return 2;
            if (len > 0 && !sz.append_child(pugi::node_pcdata).set_value(p + at))
                return 2;
            // An empty string ends the list but is kept as an empty Sz, so two NULs read back as
            // two NULs.
            if (len == 0)
                break;
            at += len + 1;
        }
        return 0;
    }
    char buffer[32];
    const char* text = buffer;
    char* hex = nullptr;
    switch (type) {
    case kwRegSz:
    case kwRegExpandSz: {
        // The text ends at the first NUL or, without one, after size bytes; the copy adds the
        // terminator that set_value needs.
        const void* nul = memchr(data, '\0', size);
        const size_t len = nul ? static_cast<const uint8_t*>(nul) - data : size;
        hex = static_cast<char*>(malloc(len + 1));
        if (!hex)
            return 2;
        memcpy(hex, data, len);
        hex[len] = '\0';
        text = hex;
        break;
    }
    case kwRegBinary: {
        static const char digits[] = "0123456789ABCDEF";
        hex = static_cast<char*>(malloc(size_t(size) * 2 + 1));
        if (!hex)
            return 2;
        for (uint32_t i = 0; i < size; ++i) {
            hex[2 * i] = digits[data[i] >> 4];
            hex[2 * i + 1] = digits[data[i] & 15];
        }
        hex[size_t(size) * 2] = '\0';
        text = hex;
        break;
    }
    // Reads 4 bytes whatever size says, so the caller must supply them.
    case kwRegDword: {
        uint32_t v;
        memcpy(&v, data, 4);
        snprintf(buffer, sizeof buffer, "%" PRIu32, v);
        break;
    }
    // Only kwRegQword gets here, since unreadable types returned at the top; it reads 8 bytes.
    default: {
        uint64_t v;
        memcpy(&v, data, 8);
        snprintf(buffer, sizeof buffer, "%" PRIu64, v);
        break;
    }
    }
    const bool ok = value.append_child(pugi::node_pcdata).set_value(text);
    // The document holds its own copy of the text by now. For the number types hex is still null,
    // which free accepts.
    free(hex);
    return ok ? 0 : 2;
}

bool regDocumentWrite(const pugi::xml_document& document, FILE* file) {
    CrLfWriter writer(file);
    document.save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
    // True means stdio took every byte; some may still sit in the buffer of file until the caller
    // flushes or closes it.
    return writer.ok();
}

} // namespace KwKesto
