// Flag-word tests and time stamps, in UTC and in other zones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "fieldscope_run.h"
#include "number_items.h"

namespace {

// Runs with TZ set, and restores it afterwards.
RunResult RunInZone(const char* zone, const std::string& source) {
    // The old value is copied into a std::string before setenv, because setenv may overwrite the
    // text that getenv's pointer refers to. Whether TZ was set at all is kept in before, not in
    // saved.
    const char* before = getenv("TZ");
    std::string saved = before ? before : "";
    // tzset makes the C library reread TZ, so the run works in the requested zone. The second
    // tzset does the same for the restored value.
    setenv("TZ", zone, 1);
    tzset();
    RunResult run = RunTemplate(source, "");
    // An unset TZ is unset again rather than set empty, so later tests see the environment as it
    // was.
    if (before) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    return run;
}

// Prints a calendar table (or nil) as "Y-M-D h:m:s.ms wDayOfWeek".
const char* const ShowTime =
    "local function show(t)\n"
    "  if t == nil then print('nil') return end\n"
    "  print(string.format('%d-%02d-%02d %02d:%02d:%02d.%03d w%d', t.Year, t.Month, t.Day, t.Hour,\n"
    "        t.Minute, t.Second, t.Milliseconds, t.DayOfWeek))\n"
    "end\n";

// Eight bytes with the least significant first, so Bits is 64, the width DecodeFileTime accepts.
// For example, tick 1 gives the bytes 1,0,0,0,0,0,0,0.
std::string FileTimeItem(uint64_t ticks) { return ByteItem(LittleEndian64(ticks)); }

const uint64_t Epoch1970 = 116444736000000000ull;  // 1970-01-01 as a file time

// The printed lines, without the empty line after the last print.
std::string Lines(const RunResult& run) {
    std::string text = run.Text();
    // Every print ends its line, so dropping one final newline lets expected strings end without
    // it. An empty run stays empty.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

// 240 & 60 is 0b11110000 & 0b00111100 = 0b00110000 = 48, and Or and Xor give 252 and 204. Results
// print as signed 32-bit numbers, so And(4294967295, 2147483648) is -2147483648 and Xor(-1, 1) is
// -2. The third argument of Or is not checked.
TEST(BitTests, FlagWords) {
    RunResult run = RunTemplate(
        "print(TestBit(15, 5)) print(TestBit(1, 3)) print(TestBit(4294967295, 0))\n"
        "print(TestBit(2147483648, 2147483648))\n"
        "print(And(240, 60), Or(240, 60), Xor(240, 60))\n"
        "print(And(4294967295, 2147483648), Xor(-1, 1), Or(3, 5, 'ignored'))\n",
        "");
    EXPECT_EQ(Lines(run),
              "true\t10\nfalse\t0\ntrue\t-1\ntrue\t0\n"
              "48\t252\t204\n"
              "-2147483648\t-2\t7");
    struct Case {
        const char* call;
        const char* message;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"And(1)", "bad argument #2 to 'And' (number expected, got no value)"},
             {"TestBit('a', 1)", "bad argument #1 to 'TestBit' (number expected, got string)"},
             {"Xor(1, {})", "bad argument #2 to 'Xor' (number expected, got table)"},
         })
        EXPECT_EQ(RunTemplate(c.call, "").LastLine().text, c.message) << c.call;
    // Only the prefix is matched: 2^32 lies one past the 32-bit range, and argument 1 is what must
    // be rejected.
    EXPECT_NE(RunTemplate("Or(2^32, 1)", "").LastLine().text.find("bad argument #1 to 'Or'"), std::string::npos);
}

// DecodeUnixTime takes its number as a signed 32-bit value, so 2147483648 becomes -2^31 seconds,
// 1901-12-13 20:45:52, and 4294967295 becomes -1. File times count 100 ns ticks, so Epoch1970 +
// 1234567 is 0.1234567 s after 1970 and prints .123, with the rest cut off. Values with the top
// bit set give nil. Sunday is w0, so Thursday 1970-01-01 is w4.
TEST(TimeStamps, CalendarFieldsInUtc) {
    std::string source = std::string(ShowTime) +
        "show(DecodeUnixTime(0, true))\n"
        "show(DecodeUnixTime(0))\n"
        "show(DecodeUnixTime(2147483647, true))\n"
        "show(DecodeUnixTime(2147483648, true))\n"
        "show(DecodeUnixTime(4294967295, true))\n"
        "show(DecodeUnixTime(951782400, 1))\n"  // a leap day; any true value keeps
        "Intel() show(DecodeFileTime(" + ByteItem({0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01}) + ", true))\n"
        "Motorola() show(DecodeFileTime(" + ByteItem({0x00, 0x80, 0x3E, 0xD5, 0xDE, 0xB1, 0x9D, 0x01}) + ", true))\n"
        "show(DecodeFileTime(" + BitItem(64, Epoch1970 + 1234567) + ", true))\n"
        "show(DecodeFileTime(" + FileTimeItem(0) + ", true))\n"
        "show(DecodeFileTime(" + FileTimeItem(Epoch1970 - 2203891200ull * 10000000) + ", true))\n"  // 1900-03-01
        "show(DecodeFileTime(" + FileTimeItem(Epoch1970 + 4107542400ull * 10000000) + ", true))\n"  // 2100-03-01
        "show(DecodeFileTime(" + FileTimeItem(0x7FFFFFFFFFFFFFFFull) + ", true))\n"
        "show(DecodeFileTime(" + FileTimeItem(0x8000000000000000ull) + ", true))\n"
        "show(DecodeFileTime(" + FileTimeItem(~0ull) + "))\n";
    RunResult run = RunInZone("UTC", source);
    ASSERT_TRUE(run.ranToEnd) << run.Text();
    EXPECT_EQ(Lines(run),
              "1970-01-01 00:00:00.000 w4\n"
              "1970-01-01 00:00:00.000 w4\n"
              "2038-01-19 03:14:07.000 w2\n"
              "1901-12-13 20:45:52.000 w5\n"
              "1969-12-31 23:59:59.000 w3\n"
              "2000-02-29 00:00:00.000 w2\n"
              "1970-01-01 00:00:00.000 w4\n"
              "1970-01-01 00:00:00.000 w4\n"
              "1970-01-01 00:00:00.123 w4\n"
              "1601-01-01 00:00:00.000 w1\n"
              "1900-03-01 00:00:00.000 w4\n"
              "2100-03-01 00:00:00.000 w1\n"
              "30828-09-14 02:48:05.477 w4\n"
              "nil\n"
              "nil");
}

// EST5 is five hours behind UTC all year and JST-9 nine hours ahead, so Unix time 0 prints 19:00
// the day before in one and 09:00 in the other. The true flag keeps UTC. File time 0 falls before
// 1601 in EST5 and gives nil, and the largest positive file time gives nil in JST-9.
TEST(TimeStamps, LocalTimeUsesTheZonesOffsetNow) {
    std::string source = std::string(ShowTime) +
        "show(DecodeUnixTime(0))\n"
        "show(DecodeUnixTime(0, true))\n"
        "show(DecodeFileTime(" + FileTimeItem(0) + "))\n"  // before 1601 in local time
        "show(DecodeFileTime(" + FileTimeItem(0x7FFFFFFFFFFFFFFFull) + "))\n";
    RunResult west = RunInZone("EST5", source);
    EXPECT_EQ(Lines(west),
              "1969-12-31 19:00:00.000 w3\n"
              "1970-01-01 00:00:00.000 w4\n"
              "nil\n"
              "30828-09-13 21:48:05.477 w3");
    RunResult east = RunInZone("JST-9", source);
    EXPECT_EQ(Lines(east),
              "1970-01-01 09:00:00.000 w4\n"
              "1970-01-01 00:00:00.000 w4\n"
              "1601-01-01 09:00:00.000 w1\n"
              "nil");

    // A zone with summer time: today's offset applies to winter and summer
    // dates alike.
    const char* zone = "CET-1CEST,M3.5.0,M10.5.0/3";
    // The expected hour comes from the same zone at this moment, so the test holds whether it runs
    // in winter or in summer.
    const char* before = getenv("TZ");
    std::string saved = before ? before : "";
    setenv("TZ", zone, 1);
    tzset();
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    // tm_gmtoff counts seconds east of UTC: 3600 under CET gives 1, and 7200 under CEST gives 2.
    long offsetHours = parts.tm_gmtoff / 3600;
    if (before) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    // The January and July dates are both expected at the same hour, for example 02:00 when the
    // test runs in summer.
    RunResult summer = RunInZone(zone, std::string(ShowTime) +
                                           "show(DecodeUnixTime(1704067200))\n"    // 2024-01-01 00:00 UTC
                                           "show(DecodeUnixTime(1719792000))\n");  // 2024-07-01 00:00 UTC
    char expected[128];
    snprintf(expected, sizeof expected, "2024-01-01 %02ld:00:00.000 w1\n2024-07-01 %02ld:00:00.000 w1", offsetHours,
             offsetHours);
    EXPECT_EQ(Lines(summer), expected);
}

TEST(TimeStamps, Failures) {
    struct Case {
        std::string call;
        const char* message;
    };
    std::vector<Case> cases = {
        {"DecodeFileTime(5)", "DecodeFileTime(): table expected"},
        // Argument 1 is tested, not the top of the stack.
        {"DecodeFileTime(5, " + FileTimeItem(0) + ")", "DecodeFileTime(): table expected"},
        {"DecodeFileTime(" + ByteItem({1, 2, 3, 4}) + ")", "DecodeFileTime(): Data must be 64 bits wide"},
        {"DecodeFileTime({Bits=64, Data='1234567'})", "DecodeFileTime(): size of data differs from size indicated in header"},
        {"DecodeFileTime({Data='12345678'})", "bad argument #-1 to 'DecodeFileTime' (number expected, got nil)"},
        {"DecodeFileTime({Bits=64})", "bad argument #-1 to 'DecodeFileTime' (string expected, got nil)"},
        {"DecodeUnixTime('x')", "bad argument #1 to 'DecodeUnixTime' (number expected, got string)"},
        {"DecodeUnixTime()", "bad argument #1 to 'DecodeUnixTime' (number expected, got no value)"},
    };
    for (const Case& c : cases) {
        // Each failing call ends its template early, so the error is the last listing line.
        // Missing Bits or Data fields are reported at index -1, not by argument number.
        RunResult run = RunTemplate(c.call, "");
        EXPECT_FALSE(run.ranToEnd);
        EXPECT_EQ(run.LastLine().text, c.message) << c.call;
    }
}
