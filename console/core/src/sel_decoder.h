// The system event log record decoder: the sensor, event and generator texts of one IPMI SEL record,
// from ordered tables of value ranges whose texts are strings of the module's language resources.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "afx/string.h"

// The 16-byte record image. The decoder reads bytes 7 to 15 only.
struct KdxSelRecord {
    uint8_t bytes[16];
};
static_assert(sizeof(KdxSelRecord) == 16);

// One row of a range table: the text of `stringId` for every value from low to high.
struct KdxSelRange {
    uint16_t stringId;
    uint8_t low;
    uint8_t high;
};

// A table by its name (for the tests that compare the tables with their source rows).
struct KdxSelNamedTable {
    const char* name;
    std::span<const KdxSelRange> rows;
};
std::span<const KdxSelNamedTable> KdxSelTables();

struct KdxSelDecoding;  // the decoder's own reading of the prepared texts (sel_decoder.cpp)

// A format template parsed once into its literal pieces and integer conversions (the rules of
// KdxSelFormat below), so a text formatted again and again is not parsed each time.
class KdxSelTemplate {
public:
    KdxSelTemplate() = default;
    explicit KdxSelTemplate(const std::string& format);
    void FormatInto(std::string& out, std::span<const int> args) const;

private:
    friend struct KdxSelDecoding;
    // A conversion's text of one byte value, made once per kind of conversion (record bytes are
    // formatted without converting them each time).
    struct ByteText {
        char text[7];
        uint8_t length;
    };
    struct Piece {
        uint32_t begin;   // in m_text: the literal, or a conversion's text as written
        uint32_t length;
        char conv;        // '\0' for a literal
        bool left, plus, space, zero;
        uint8_t width;
        const ByteText* bytes;  // a conversion of width up to 6: its texts of 0 to 255; else null
    };
    // The decoder's form, when the template has at most kDirect conversions and every one has its
    // byte texts: the literals before, between and after them (possibly empty) and each conversion's
    // byte texts.
    static constexpr unsigned kDirect = 3;
    struct Literal {
        uint32_t begin;
        uint32_t length;
    };
    std::string m_text;  // followed by 32 NULs: the decoder copies in blocks of 32
    std::vector<Piece> m_pieces;
    uint8_t m_direct = 0xFF;  // the number of conversions of the decoder's form; 0xFF: none
    Literal m_literals[kDirect + 1] = {};
    const ByteText* m_conversions[kDirect] = {};
};

// The decoder's texts: every string a table or a format names, loaded once.
class KdxSelTexts {
public:
    // Loads every string the decoder uses through `load` (false: the string is missing and decodes as
    // an empty text).
    explicit KdxSelTexts(const std::function<bool(unsigned id, std::string& text)>& load);
    // The module's texts, loaded from its language resources on first use.
    static const KdxSelTexts& Module();
    const std::string& Get(unsigned id) const;

private:
    friend struct KdxSelDecoding;
    struct Text {
        uint32_t begin;  // in m_arena
        uint32_t length;
    };
    std::unordered_map<unsigned, std::string> m_texts;
    std::string m_empty;
    // The decoder's form of the same texts: one after another in m_arena (followed by 32 NULs), each
    // found by its slot (the string id's place in the decoder's two spans of ids; slot 0: no text).
    std::string m_arena;
    std::vector<Text> m_slots;
    // The generator and sensor names by value, a value without a name holding the unknown text's slot.
    std::vector<uint16_t> m_names;
    std::vector<KdxSelTemplate> m_templates;  // the fixed strings, in their order
};

// Formats a template taking only integer conversions: '%', flags "-+ 0", a width (at most 32) and
// 'd' or 'X' (also 'x', 'u' and 'i'), each taking the next of `args`; "%%" is one '%'. Anything else,
// and a conversion without an argument left, is copied as written, so a damaged or foreign template
// can never make the formatter read beyond its integers.
std::string KdxSelFormat(const std::string& format, std::span<const int> args);
// The same, appended to `out`.
void KdxSelFormatInto(std::string& out, const std::string& format, std::span<const int> args);

// part 2: the sensor type and number; 3: the event description; 4: the generator. Any other part
// leaves `out` empty. The record is not changed.
void DecodeSelRecord(const KdxSelRecord& record, CString* out, int part);
void DecodeSelRecord(const KdxSelRecord& record, CString* out, int part, const KdxSelTexts& texts);
std::string DecodeSelText(const KdxSelRecord& record, int part, const KdxSelTexts& texts);
// The same text into `out` (emptied first): a caller decoding many records reuses one buffer.
void DecodeSelTextInto(const KdxSelRecord& record, int part, const KdxSelTexts& texts, std::string& out);

// One byte per pair of characters of `text` (a character that is no hexadecimal digit counts 0),
// at most `size` bytes; returns the number of bytes written.
size_t HexToBytes(uint8_t* destination, size_t size, const char* text);
