// The event-log decoder on any bytes: as the record text of attribute 5, as a raw record image, and
// as a format template. No crash, no read outside the record, texts bounded and valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sel_decoder.h"

namespace {

bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
        if (more == 4 || i + more >= s.size() + (more ? 0 : 1)) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += more + 1;
    }
    return true;
}

// The pack's texts from the rows the packs are written from.
const KdxSelTexts& texts() {
    static const KdxSelTexts t([](unsigned id, std::string& text) {
        static const std::vector<std::pair<unsigned, std::string>> rows = [] {
            std::vector<std::pair<unsigned, std::string>> r;
            std::ifstream in(RWD_SEL_TABLES);
            std::string line;
            while (std::getline(in, line)) {
                size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1),
                       d = line.find('\t', c + 1);
                if (d == std::string::npos) continue;
                r.emplace_back(static_cast<unsigned>(std::strtoul(line.substr(c + 1, d - c - 1).c_str(), nullptr, 10)),
                               line.substr(d + 1));
            }
            return r;
        }();
        for (const auto& [i, s] : rows) {
            if (i == id) return text = s, true;
        }
        return false;
    });
    return t;
}

void decodeAll(const KdxSelRecord& r) {
    for (int part : {2, 3, 4}) {
        std::string s = DecodeSelText(r, part, texts());
        if (s.size() > 4096 || !validUtf8(s)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] % 3;
    ++data, --size;
    if (mode == 0) {  // attribute 5's text
        std::string text(reinterpret_cast<const char*>(data), size);
        text = text.substr(0, text.find('\0'));
        KdxSelRecord r{};
        if (text.size() >= 18) HexToBytes(r.bytes + 7, 9, text.c_str());
        decodeAll(r);
    } else if (mode == 1) {  // a raw record image
        KdxSelRecord r{};
        for (size_t i = 0; i < size && i < sizeof r.bytes; ++i) r.bytes[i] = data[i];
        decodeAll(r);
    } else {  // a template: four argument bytes, then the text
        std::vector<int> args;
        for (size_t i = 0; i < 4 && i < size; ++i) args.push_back(static_cast<int8_t>(data[i]) * 1000003);
        std::string format(reinterpret_cast<const char*>(data) + (size < 4 ? size : 4), size < 4 ? 0 : size - 4);
        std::string out = KdxSelFormat(format, args);
        if (out.size() > format.size() + 64 * args.size()) std::abort();
        if (validUtf8(format) && !validUtf8(out)) std::abort();
    }
    return 0;
}
