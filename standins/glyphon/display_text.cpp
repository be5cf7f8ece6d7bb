#include "display_text.h"

namespace {

bool Control(uint32_t c) { return (c < 0x20 && c != '\t') || c == 0x7F || (c >= 0x80 && c < 0xA0); }

}  // namespace

DisplayText::DisplayText() {
    char ascii[127];
    WCHAR wide[128];
    for (int byte = 1; byte < 128; ++byte) ascii[byte - 1] = (char)byte;
    asciiAsIs_ = MultiByteToWideChar(CP_ACP, 0, ascii, 127, wide, 128) == 127;
    for (int byte = 1; byte < 128 && asciiAsIs_; ++byte) asciiAsIs_ = wide[byte - 1] == byte;
}

void DisplayText::Decode(const char* text, size_t count, std::vector<uint32_t>& points, std::vector<uint8_t>* sizes) {
    if (count == 0) return;
    // An ASCII run is itself, without the cost of a conversion call.
    size_t ascii = 0;
    while (asciiAsIs_ && ascii < count && (unsigned char)text[ascii] < 0x80) ++ascii;
    if (asciiAsIs_ && ascii == count) {
        for (size_t k = 0; k < count; ++k) points.push_back(Control((unsigned char)text[k]) ? '.' : (unsigned char)text[k]);
        if (sizes) sizes->insert(sizes->end(), count, 1);
        return;
    }
    if (wide_.size() < count) wide_.resize(count);
    int units = count > 0x7FFFFFFF ? 0 : MultiByteToWideChar(CP_ACP, 0, text, (int)count, wide_.data(), (int)count);
    if (units == 0) {
        // A code page the system cannot serve: ASCII as it is.
        for (size_t k = 0; k < count; ++k) {
            unsigned char c = (unsigned char)text[k];
            points.push_back(c >= 0x80 ? 0xFFFD : Control(c) ? '.' : c);
        }
        if (sizes) sizes->insert(sizes->end(), count, 1);
        return;
    }
    const size_t first = points.size(), firstSize = sizes ? sizes->size() : 0;
    size_t bytes = 0;
    for (int k = 0; k < units; ++k) {
        uint32_t code = wide_[(size_t)k];
        int taken = 1;
        if (code >= 0xD800 && code < 0xDC00 && k + 1 < units && wide_[(size_t)k + 1] >= 0xDC00 &&
            wide_[(size_t)k + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (wide_[(size_t)k + 1] - 0xDC00u);
            taken = 2;
        }
        if (sizes) {
            // A character's bytes, found by writing it back.
            char back[8];
            int length = WideCharToMultiByte(CP_ACP, 0, &wide_[(size_t)k], taken, back, sizeof back, nullptr, nullptr);
            sizes->push_back((uint8_t)(length > 0 ? length : 1));
            bytes += (size_t)(length > 0 ? length : 1);
        }
        k += taken - 1;
        points.push_back(Control(code) ? '.' : code);
    }
    if (sizes && bytes != count) {
        // Bytes that do not stand for a character of their own (a broken
        // sequence) leave the counts wrong: then a character a byte.
        points.resize(first);
        sizes->resize(firstSize);
        for (size_t k = 0; k < count; ++k) {
            WCHAR one;
            int got = MultiByteToWideChar(CP_ACP, 0, text + k, 1, &one, 1);
            points.push_back(got == 1 && !Control(one) ? one : '.');
        }
        sizes->insert(sizes->end(), count, 1);
    }
}
