// Listing lines taken apart by their styles: the columns of a declaration,
// and the value read as a number in each form the library prints.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "declaration_parts.h"
#include "listing_styles.h"

namespace {

// A line built from styled pieces, as the library appends them.
struct Line {
    std::string text;
    std::vector<uint8_t> styles;
    using Pieces = std::initializer_list<std::pair<const char*, uint32_t>>;
    Line(Pieces pieces) { Add(pieces); }
    void Add(Pieces pieces) {
        for (const auto& piece : pieces) {
            text += piece.first;
            styles.resize(text.size(), (uint8_t)piece.second);
        }
    }
    LineParts Split() const { return SplitListingLine(text.data(), styles.data(), text.size()); }
    std::string Of(const TextSpan& span) const { return span.present ? text.substr(span.start, span.length) : "<none>"; }
};

// The columns PrintType, PrintName, a value and PrintSLComment write.
Line Declaration(const char* name, Line::Pieces value) {
    Line line{{"  ", STYLE_PLAIN}, {"DWORD     ", STYLE_TYPE}, {name, STYLE_NAME}};
    line.Add(value);
    return line;
}

TEST(DeclarationParts, ColumnsComeFromTheStyles) {
    Line line{{"  ", STYLE_PLAIN},       {"CHAR      ", STYLE_TYPE},  {"Type", STYLE_NAME},
              {"[", STYLE_PUNCTUATION},  {"4", STYLE_NUMBER},        {"]", STYLE_PUNCTUATION},
              {"     ", STYLE_NAME},     {"\"", STYLE_PUNCTUATION},  {"a // b", STYLE_STRING},
              {"\"", STYLE_PUNCTUATION}, {"    // critical", STYLE_COMMENT}};
    LineParts parts = line.Split();
    EXPECT_TRUE(parts.declaration);
    EXPECT_EQ(line.Of(parts.type), "CHAR");
    EXPECT_EQ(line.Of(parts.name), "Type");
    EXPECT_EQ(line.Of(parts.index), "4");
    EXPECT_EQ(line.Of(parts.value), "\"a // b\"");
    EXPECT_EQ(line.Of(parts.comment), "critical");
    EXPECT_EQ(parts.number, LineParts::Number::None);
}

TEST(DeclarationParts, NamesAsPrintNameWritesThem) {
    struct Case {
        Line line;
        const char* name;
        const char* index;
        const char* value;
    } cases[] = {
        // A bracket with nothing before it, and one without a bound.
        {{{"BYTE ", STYLE_TYPE}, {"[", STYLE_PUNCTUATION}, {"0x0010", STYLE_NUMBER}, {"] ", STYLE_PUNCTUATION},
          {"DE AD", STYLE_NUMBER}},
         "", "0x0010", "DE AD"},
        {{{"CHAR ", STYLE_TYPE}, {"Keyword", STYLE_NAME}, {"[]", STYLE_PUNCTUATION}, {"   ", STYLE_NAME},
          {"\"x\"", STYLE_STRING}},
         "Keyword", "", "\"x\""},
        // A name with spaces, padded by its column.
        {{{" ", STYLE_TYPE}, {"(end of directory)    ", STYLE_NAME}, {"// zero", STYLE_COMMENT}},
         "(end of directory)", "<none>", "<none>"},
        // Width 0 glues "name = value" together; the separator is not the value's.
        {{{"DWORD ", STYLE_TYPE}, {"count", STYLE_NAME}, {" = ", STYLE_PUNCTUATION}, {"7", STYLE_NUMBER}},
         "count", "<none>", "7"},
        // A value that looks like an index after the name's fill stays the value.
        {{{"WORD ", STYLE_TYPE}, {"Pair  ", STYLE_NAME}, {"[", STYLE_PUNCTUATION}, {"3", STYLE_NUMBER},
          {"]", STYLE_PUNCTUATION}},
         "Pair", "<none>", "[3]"},
    };
    for (const Case& c : cases) {
        LineParts parts = c.line.Split();
        EXPECT_EQ(c.line.Of(parts.name), c.name) << c.line.text;
        EXPECT_EQ(c.line.Of(parts.index), c.index) << c.line.text;
        EXPECT_EQ(c.line.Of(parts.value), c.value) << c.line.text;
    }
}

TEST(DeclarationParts, ValuesReadAsNumbers) {
    struct Case {
        Line::Pieces value;
        LineParts::Number kind;
        int64_t integer;
    } cases[] = {
        {{{"1162105670", STYLE_NUMBER}}, LineParts::Number::Integer, 1162105670},
        {{{"-969", STYLE_NUMBER}}, LineParts::Number::Integer, -969},
        {{{"0x45445346", STYLE_NUMBER}}, LineParts::Number::Integer, 0x45445346},
        {{{"0o755", STYLE_NUMBER}}, LineParts::Number::Integer, 0755},
        {{{"0b1010", STYLE_NUMBER}}, LineParts::Number::Integer, 10},
        // The second form of the number modes follows as an inline comment.
        {{{"65", STYLE_NUMBER}, {" /* 0x41 */", STYLE_COMMENT}}, LineParts::Number::Integer, 65},
        {{{"0x41", STYLE_NUMBER}, {" /* 'A' */", STYLE_COMMENT}}, LineParts::Number::Integer, 65},
        // The character form, most significant byte first, escapes undone.
        {{{"'", STYLE_PUNCTUATION}, {"EDSF", STYLE_STRING}, {"'", STYLE_PUNCTUATION}},
         LineParts::Number::Integer, 0x45445346},
        {{{"'", STYLE_PUNCTUATION}, {"\\x01\\n\\'", STYLE_STRING}, {"'", STYLE_PUNCTUATION}, {" /* 68135 */", STYLE_COMMENT}},
         LineParts::Number::Integer, 0x010A27},
        // Exact to 2^53, and nothing beyond.
        {{{"9007199254740992", STYLE_NUMBER}}, LineParts::Number::Integer, 9007199254740992},
        {{{"9007199254740993", STYLE_NUMBER}}, LineParts::Number::None, 0},
        {{{"0xffffffffffffffff", STYLE_NUMBER}}, LineParts::Number::None, 0},
        {{{"3.1415926535898", STYLE_NUMBER}}, LineParts::Number::Real, 0},
        {{{"7.4322839772072e-304", STYLE_NUMBER}}, LineParts::Number::Real, 0},
        // Not one number: a hex dump, a byte of it, a string, a number with words.
        {{{"00 03 06", STYLE_NUMBER}}, LineParts::Number::None, 0},
        {{{"00", STYLE_NUMBER}}, LineParts::Number::None, 0},
        {{{"1.#INF", STYLE_NUMBER}}, LineParts::Number::None, 0},
        {{{"\"", STYLE_PUNCTUATION}, {"12", STYLE_STRING}, {"\"", STYLE_PUNCTUATION}}, LineParts::Number::None, 0},
        {{{"16", STYLE_NUMBER}, {" pixels", STYLE_PLAIN}}, LineParts::Number::None, 0},
    };
    for (const Case& c : cases) {
        Line line = Declaration("Value ", c.value);
        LineParts parts = line.Split();
        EXPECT_EQ(parts.number, c.kind) << line.text;
        if (c.kind == LineParts::Number::Integer) {
            EXPECT_EQ(parts.integer, c.integer) << line.text;
        } else if (c.kind == LineParts::Number::Real) {
            EXPECT_EQ(line.Of(parts.real), line.Of(parts.value)) << line.text;
        }
    }
}

TEST(DeclarationParts, CommentsAndWarnings) {
    // The inline comment of a number mode stays in the value; the comment
    // begins at the "//" after it, in the same style run.
    Line mode = Declaration("DecHex ", {{"65", STYLE_NUMBER}, {" /* 0x41 */   // DecHex()", STYLE_COMMENT}});
    LineParts parts = mode.Split();
    EXPECT_EQ(mode.Of(parts.value), "65 /* 0x41 */");
    EXPECT_EQ(mode.Of(parts.comment), "DecHex()");

    Line warned = Declaration("Crc ", {{"0x1234", STYLE_NUMBER}, {"      // CRC mismatch", STYLE_WARNING}});
    parts = warned.Split();
    EXPECT_EQ(warned.Of(parts.comment), "CRC mismatch");
    EXPECT_EQ(parts.warning, "CRC mismatch");
    EXPECT_EQ(parts.error, "");

    Line text{{"// Warning: cut short", STYLE_WARNING}};
    parts = text.Split();
    EXPECT_FALSE(parts.declaration);
    EXPECT_EQ(parts.warning, "Warning: cut short");

    Line error{{"png.lua:12: attempt to index nil", STYLE_ERROR}};
    parts = error.Split();
    EXPECT_FALSE(parts.declaration);
    EXPECT_EQ(parts.error, "png.lua:12: attempt to index nil");
}

}  // namespace
