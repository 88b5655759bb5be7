// SPDX-License-Identifier: GPL-3.0-or-later
// The journal's entries of protocol log lines: the message in UTF-8 with the
// escapes of standard output, the priority, and the fields of a telegram.
#include "Velmaro/app/Journal.h"
#include "Velmaro/core/LogText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmaro::journal {
namespace {

// The line as TextLog hands it over, without its "\n".
std::string escaped(std::string_view raw)
{
    std::string z;
    appendEscapedLine(z, raw);
    // The pop_back() relies on appendEscapedLine() ending the line with "\n"; the MESSAGE fields
    // expected below hold no line end.
    z.pop_back();
    return z;
}

std::string escaped(std::string_view raw, const NameFields& names)
{
    std::string z;
    appendEscapedLine(z, raw, names);
    z.pop_back();
    return z;
}

TEST(JournalTest, Utf8FromWindows1252)
{
    // The literal is split because a hex escape takes in every hex digit that follows: "\xFCd"
    // would be one escape, not 0xFC and a "d".
    EXPECT_EQ(utf8FromWindows1252("S\xFC"
                                  "d"),
              "S\u00FCd");
    // Bytes 0x80 to 0x9F are where Windows-1252 differs from Latin-1, so 0x80 becomes U+20AC; from
    // 0xA0 up the byte is the code point.
    EXPECT_EQ(utf8FromWindows1252("\x80 \x9F \xA0 \xFF"), "\u20AC \u0178 \u00A0 \u00FF");
    // Windows-1252 assigns these five bytes no character; each becomes the C1 control of the same
    // number, so no byte is lost.
    EXPECT_EQ(utf8FromWindows1252("\x81\x8D\x8F\x90\x9D"), "\u0081\u008D\u008F\u0090\u009D");
    EXPECT_EQ(utf8FromWindows1252(""), "");
    // Every byte gives valid UTF-8 of one character.
    for (int b = 1; b < 256; ++b) {
        const std::string u = utf8FromWindows1252(std::string(1, static_cast<char>(b)));
        // The lead byte tells the expected length: 0xFC gives C3 BC, two bytes, and 0x80 gives E2
        // 82 AC, three.
        EXPECT_EQ(u.size(), b < 0x80 ? 1u : (u[0] & 0xE0) == 0xC0 ? 2u : 3u) << b;
    }
}

TEST(JournalTest, MatchesJournalStream)
{
    // The text must be both numbers with one colon between them and nothing around them; a missing
    // half, an extra character or a second colon is no match.
    const struct {
        const char* text;
        bool match;
    } cases[] = {
        {"8:12345", true}, {"8:12346", false}, {"9:12345", false},  {"8:", false},       {":12345", false},
        {"", false},       {"8", false},       {"8:12345x", false}, {"x8:12345", false}, {"8:123:45", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesJournalStream(c.text, 8, 12345), c.match) << c.text;
}

TEST(JournalTest, Entries)
{
    // A telegram body is cut by position: two characters, two of type, six of train number, six of
    // address, each field trimmed. "4214  4711420100" gives 14, 4711 and 420100; the clock body
    // "999112:34:56" gives 91, "12:34:" and 56. An escape counts as the one byte it stands for, so
    // "\x5C\x854711" is still six characters.
    const struct {
        std::string line;  // escaped
        std::vector<std::string> fields;
    } cases[] = {
        {escaped("10.0.0.5:40001|Devezu-Vuvu-Ravoroz|DTN|ZLV:4214  4711420100"),
         {"MESSAGE=10.0.0.5:40001|Devezu-Vuvu-Ravoroz|DTN|ZLV:4214  4711420100", "PRIORITY=6",
          "ZLV_CLIENT=10.0.0.5:40001", "ZLV_LONG_NAME=Devezu-Vuvu-Ravoroz", "ZLV_SHORT_NAME=DTN", "ZLV_KEY=ZLV",
          "ZLV_TYP=14", "ZLV_ZUGNR=4711", "ZLV_ADRESSE=420100"}},
        // Old format: the 20-character body, no key, no names yet.
        {escaped("10.0.0.6:40002|||4202  4711430200    "),
         {"MESSAGE=10.0.0.6:40002|||4202  4711430200    ", "PRIORITY=6", "ZLV_CLIENT=10.0.0.6:40002", "ZLV_TYP=02",
          "ZLV_ZUGNR=4711", "ZLV_ADRESSE=430200"}},
        // An old-format clock body: its colons are no key.
        {escaped("10.0.0.6:40002|||999112:34:56        "),
         {"MESSAGE=10.0.0.6:40002|||999112:34:56        ", "PRIORITY=6", "ZLV_CLIENT=10.0.0.6:40002", "ZLV_TYP=91",
          "ZLV_ZUGNR=12:34:", "ZLV_ADRESSE=56"}},
        {escaped("10.0.0.5:40001|||ID:S\xFC"
                 "d,Stellwerk S\xFC"
                 "d"),
         {"MESSAGE=10.0.0.5:40001|||ID:S\u00FCd,Stellwerk S\u00FCd", "PRIORITY=6", "ZLV_CLIENT=10.0.0.5:40001",
          "ZLV_KEY=ID"}},
        {escaped("10.0.0.5:40001|Stellwerk S\xFC"
                 "d|S\xFC"
                 "d|PING:1"),
         {"MESSAGE=10.0.0.5:40001|Stellwerk S\u00FCd|S\u00FCd|PING:1", "PRIORITY=6", "ZLV_CLIENT=10.0.0.5:40001",
          "ZLV_LONG_NAME=Stellwerk S\u00FCd", "ZLV_SHORT_NAME=S\u00FCd", "ZLV_KEY=PING"}},
        // Names holding "|" and control bytes: escaped as on standard output.
        {escaped("10.0.0.5:40001|a|b\x01|c|ZLV:42 1     7     1", NameFields{15, 4, 1}),
         {"MESSAGE=10.0.0.5:40001|a\\x7Cb\\x01|c|ZLV:42 1     7     1", "PRIORITY=6", "ZLV_CLIENT=10.0.0.5:40001",
          "ZLV_LONG_NAME=a\\x7Cb\\x01", "ZLV_SHORT_NAME=c", "ZLV_KEY=ZLV", "ZLV_TYP=1", "ZLV_ZUGNR=7",
          "ZLV_ADRESSE=1"}},
        // A train number with a backslash and a C1 byte: the field escaped too, and whole.
        {escaped("10.0.0.5:40001|||ZLV:4214\\\x85"
                 "4711420100"),
         {"MESSAGE=10.0.0.5:40001|||ZLV:4214\\x5C\\x854711420100", "PRIORITY=6", "ZLV_CLIENT=10.0.0.5:40001",
          "ZLV_KEY=ZLV", "ZLV_TYP=14", "ZLV_ZUGNR=\\x5C\\x854711", "ZLV_ADRESSE=420100"}},
        // A short new-format body: what is there.
        {escaped("10.0.0.5:40001|||ZLV:42"),
         {"MESSAGE=10.0.0.5:40001|||ZLV:42", "PRIORITY=6", "ZLV_CLIENT=10.0.0.5:40001", "ZLV_KEY=ZLV"}},
        {escaped("Verbinde mit Client 10.0.0.5:40001"),
         {"MESSAGE=Verbinde mit Client 10.0.0.5:40001", "PRIORITY=6", "ZLV_CLIENT=10.0.0.5:40001"}},
        {escaped("Trenne von Client 10.0.0.5:40001, Dauer: 00:00:03"),
         {"MESSAGE=Trenne von Client 10.0.0.5:40001, Dauer: 00:00:03", "PRIORITY=6", "ZLV_CLIENT=10.0.0.5:40001"}},
        {escaped("Client-Ausnahmefehler: TInternerClient: out of memory"),
         {"MESSAGE=Client-Ausnahmefehler: TInternerClient: out of memory", "PRIORITY=3"}},
        {escaped("Server-Ausnahmefehler: TWSocketServer: accept: Too many open files"),
         {"MESSAGE=Server-Ausnahmefehler: TWSocketServer: accept: Too many open files", "PRIORITY=3"}},
        {escaped("UDP-Fehler: bad"), {"MESSAGE=UDP-Fehler: bad", "PRIORITY=4"}},
        {"velmaro: 12 log lines dropped", {"MESSAGE=velmaro: 12 log lines dropped", "PRIORITY=4"}},
        {escaped("UDP: 10.0.0.9:4000: HALLO\r\xFC"), {"MESSAGE=UDP: 10.0.0.9:4000: HALLO\\x0D\u00FC", "PRIORITY=6"}},
        // Not a connection key: no fields.
        {escaped("10.0.0.5|||ZLV:4214  4711420100"), {"MESSAGE=10.0.0.5|||ZLV:4214  4711420100", "PRIORITY=6"}},
        {escaped("1.2.3.4:5|x"), {"MESSAGE=1.2.3.4:5|x", "PRIORITY=6"}},
        {"", {"MESSAGE=", "PRIORITY=6"}},
    };
    // The vectors are compared whole, so the order of the fields counts as well: MESSAGE,
    // PRIORITY, then the ZLV_ fields that the line has.
    for (const auto& c : cases)
        EXPECT_EQ(entryOf(c.line).fields, c.fields) << c.line;
}

TEST(JournalTest, StreamPriorityPrefix)
{
    // The number is a syslog priority: 3 is an error, 5 a notice. "velmaro:" marks an error here,
    // while the start-up line has a version before its colon and gets 5; other lines get no
    // prefix.
    EXPECT_EQ(streamPriorityPrefix("QJ-Server-KT: listen on 0.0.0.0:50099: address in use\n"), "<3>");
    EXPECT_EQ(streamPriorityPrefix("QJ-Server-KT: http: cannot listen\n"), "<3>");
    EXPECT_EQ(streamPriorityPrefix("velmaro: cannot install the signal handlers\n"), "<3>");
    EXPECT_EQ(streamPriorityPrefix("velmaro 1.0.0: old format tcp 0.0.0.0:50099, ...\n"), "<5>");
    EXPECT_EQ(streamPriorityPrefix("watch: 1 10.0.0.1\n"), "");
    EXPECT_EQ(streamPriorityPrefix("role: standby\n"), "");
    EXPECT_EQ(streamPriorityPrefix(""), "");
}

// Every byte of a name and a telegram makes valid UTF-8 without control characters.
TEST(JournalTest, NoBlobs)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string line = "10.0.0.5:40001|" + all + "|" + all + "|ZLV:" + all;
    // The lengths are needed because each name holds a "|" of its own, byte 0x7C, which would
    // otherwise end it early.
    const Entry e = entryOf(escaped(line, NameFields{15, all.size(), all.size()}));
    // Nine is the full set: MESSAGE, PRIORITY, client, both names, key, type, train number and
    // address. If one were missing, the loops below would pass without having looked at it.
    ASSERT_EQ(e.fields.size(), 9u);
    for (const std::string& f : e.fields) {
        for (std::size_t i = 0; i < f.size(); ++i) {
            // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and
            // fail the check against 0x20.
            const auto c = static_cast<unsigned char>(f[i]);
            EXPECT_TRUE(c >= 0x20 && c != 0x7F) << f << " at " << i;
        }
        // Well-formed UTF-8: lead bytes followed by the right number of continuation bytes.
        for (std::size_t i = 0; i < f.size();) {
            const auto c = static_cast<unsigned char>(f[i]);
            // 0 stands for a byte that cannot start a character of up to three bytes. The
            // assertion on it also keeps the loop from standing still at i += 0.
            const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
            ASSERT_NE(n, 0u) << f;
            // A character cut off at the end of the field fails here too: f[f.size()] is "\0",
            // which is no continuation byte, and the assertion leaves the test before reading
            // further.
            for (std::size_t k = 1; k < n; ++k)
                ASSERT_EQ(static_cast<unsigned char>(f[i + k]) & 0xC0, 0x80) << f;
            i += n;
        }
    }
}

}  // namespace
}  // namespace velmaro::journal
