// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/Journal.h"

#include "Velmaro/core/LogText.h"
#include "telegram/Cp1252.h"
#include "telegram/Telegram.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace velmaro::journal {

namespace {

// Turns escaped lines of the protocol log into journal entries with fields, and tells whether a
// descriptor is the journal's own stream. sendLines cuts a batch at its line ends, entryOf reads
// each line into fields by its shape, and each entry goes out in one call; a refused one falls
// back to plain bytes on standard output. Lines come in as Windows-1252 with escapes, while field
// values leave as UTF-8. Telegram parts are found by byte position, so that text is unescaped
// first and escaped again for its fields.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of a connection key (dotted IPv4 ":" port) at the start of
// `s`, or 0.
std::size_t keyLength(std::string_view s)
{
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t from = i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        // Each part needs one to three digits and its separator; the value itself is not checked.
        // The end test comes before s[i], so a short line is never read past its end.
        if (i == from || i - from > 3 || i == s.size() || s[i] != (part < 3 ? '.' : ':'))
            return 0;
        ++i;
    }
    const std::size_t from = i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    return i == from || i - from > 5 ? 0 : i;
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of an escaped text: every "\xHH" back to its byte. A backslash
// stands only at the start of an escape, since backslashes are escaped too.
std::string unescape(std::string_view s)
{
    std::string z;
    z.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs all four characters of an escape, with upper-case hex digits: "\x7C" gives 7 * 16
        // + 12 = 124, the bar. Anything else is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hexValue(s[i + 2]) >= 0 && hexValue(s[i + 3]) >= 0) {
            z.push_back(static_cast<char>(hexValue(s[i + 2]) * 16 + hexValue(s[i + 3])));
            i += 3;
        } else {
            z.push_back(s[i]);
        }
    }
    return z;
}

// Raw bytes escaped as on standard output, as UTF-8.
std::string shown(std::string_view raw)
{
    std::string escaped;
    appendEscapedLine(escaped, raw);
    escaped.pop_back();  // the "\n"
    return utf8FromWindows1252(escaped);
}

// An empty value adds no field, so callers can pass whatever they cut out without testing it.
void add(Entry& e, std::string_view name, const std::string& value)
{
    if (value.empty())
        return;
    std::string field(name);
    field += '=';
    field += value;
    e.fields.push_back(std::move(field));
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A new-format line's key: one or more ASCII letters before the first ":".
// Old-format bodies begin with digits (their Vorsatz and Typ), so a clock
// body's colons are not taken for a key.
std::size_t newKeyLength(std::string_view t)
{
    std::size_t i = 0;
    while (i < t.size() && ((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z')))
        ++i;
    return i > 0 && i < t.size() && t[i] == ':' ? i : 0;
}

// An escape takes four characters for one byte, so field positions hold only in the unescaped
// text. `body` is a view into `t`, which must live as long.
void addTelegramFields(Entry& e, std::string_view escapedTelegram)
{
    const std::string t = unescape(escapedTelegram);
    std::string_view body = t;
    if (const std::size_t k = newKeyLength(t)) {
        const std::string_view key = body.substr(0, k);
        add(e, "ZLV_KEY", shown(key));
        // Under another key the positions of Typ, ZugNr and Adresse mean nothing, so only ZLV_KEY
        // is set.
        if (key != telegram::KeyZLV)
            return;
        body = body.substr(k + 1);
    }
    const auto field = [&](telegram::Field f) {
        return shown(telegram::trimBlanks(telegram::part(body, f.pos + 1, f.len)));
    };
    add(e, "ZLV_TYP", field(telegram::Typ));
    add(e, "ZLV_ZUGNR", field(telegram::ZugNr));
    add(e, "ZLV_ADRESSE", field(telegram::Adresse));
}

}  // namespace

std::string utf8FromWindows1252(std::string_view bytes)
{
    std::string z;
    z.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            z.push_back(ch);
            continue;
        }
        // Windows-1252 characters all lie below U+10000, so three bytes are enough. 0xFC is U+00FC
        // and becomes C3 BC; 0x80 is U+20AC and becomes E2 82 AC.
        const char16_t u = telegram::cp1252::character(b);
        if (u < 0x800) {
            z.push_back(static_cast<char>(0xC0 | (u >> 6)));
        } else {
            z.push_back(static_cast<char>(0xE0 | (u >> 12)));
            z.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        }
        z.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
    return z;
}

bool matchesJournalStream(std::string_view journalStream, std::uint64_t device, std::uint64_t inode)
{
    const std::size_t colon = journalStream.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == journalStream.size())
        return false;
    const auto number = [](std::string_view s, std::uint64_t& out) {
        const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // The whole part must be a number: this turns down "12x", a second colon and a value too
        // large for 64 bits.
        return ec == std::errc{} && p == s.data() + s.size();
    };
    std::uint64_t d = 0;
    std::uint64_t i = 0;
    return number(journalStream.substr(0, colon), d) && number(journalStream.substr(colon + 1), i) && d == device
           && i == inode;
}

// A child process inherits JOURNAL_STREAM even when its output was redirected, so the variable
// counts only if it names this descriptor's device and inode.
bool isJournalStream(int fd)
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream || !*stream)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    return matchesJournalStream(stream, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

bool nativeSocketThere()
{
    struct stat st {};
    return ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
}

// MESSAGE and PRIORITY are set for every line; a line of unknown shape gets nothing more.
Entry entryOf(std::string_view line)
{
    Entry e;
    e.fields.push_back("MESSAGE=" + utf8FromWindows1252(line));
    if (startsWith(line, "Server-Ausnahmefehler: ") || startsWith(line, "Client-Ausnahmefehler: "))
        e.priority = 3;
    else if (startsWith(line, "UDP-Fehler: ") || startsWith(line, "velmaro: "))
        e.priority = 4;
    e.fields.push_back("PRIORITY=" + std::to_string(e.priority));

    for (const std::string_view prefix :
         {std::string_view("Verbinde mit Client "), std::string_view("Trenne von Client ")}) {
        if (startsWith(line, prefix)) {
            const std::string_view rest = line.substr(prefix.size());
            if (const std::size_t k = keyLength(rest))
                add(e, "ZLV_CLIENT", std::string(rest.substr(0, k)));
            return e;
        }
    }
    // Key|LangName|Kuerzel|Telegramm; a "|" inside a name is escaped.
    const std::size_t k = keyLength(line);
    if (k == 0 || k == line.size() || line[k] != '|')
        return e;
    const std::size_t longEnd = line.find('|', k + 1);
    if (longEnd == std::string_view::npos)
        return e;
    const std::size_t shortEnd = line.find('|', longEnd + 1);
    if (shortEnd == std::string_view::npos)
        return e;
    add(e, "ZLV_CLIENT", std::string(line.substr(0, k)));
    add(e, "ZLV_LONG_NAME", utf8FromWindows1252(line.substr(k + 1, longEnd - k - 1)));
    add(e, "ZLV_SHORT_NAME", utf8FromWindows1252(line.substr(longEnd + 1, shortEnd - longEnd - 1)));
    addTelegramFields(e, line.substr(shortEnd + 1));
    return e;
}

// The prefixes are syslog levels, 3 for an error and 5 for a notice. The character after "velmaro"
// decides: a colon or a blank.
std::string_view streamPriorityPrefix(std::string_view line)
{
    if (startsWith(line, "QJ-Server-KT: ") || startsWith(line, "velmaro: "))
        return "<3>";
    if (startsWith(line, "velmaro "))
        return "<5>";
    return {};
}

// True when at least one line got out or the batch was empty; false means that none did.
bool sendLines(const std::string& lines)
{
    static const std::string Identifier = "SYSLOG_IDENTIFIER=velmaro";
    bool any = false;
    std::vector<iovec> parts;
    std::size_t from = 0;
    while (from < lines.size()) {
        std::size_t end = lines.find('\n', from);
        if (end == std::string::npos)
            end = lines.size();
        const Entry e = entryOf(std::string_view(lines).substr(from, end - from));
        const std::size_t lineFrom = from;
        // Steps over the line end, but not past the batch when the last line has none.
        from = std::min(end + 1, lines.size());
        parts.clear();
        // The parts point into the strings of `e`, which must stay unchanged until the send
        // returns.
        for (const std::string& f : e.fields)
            parts.push_back({const_cast<char*>(f.data()), f.size()});
        parts.push_back({const_cast<char*>(Identifier.data()), Identifier.size()});
        if (sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0) {
            any = true;
        } else {
            // The journal's socket refused the entry (not reachable from a
            // sandbox, say): the line goes to standard output, the journal's
            // stream, as it would without the journal.
            const std::string_view text = std::string_view(lines).substr(lineFrom, from - lineFrom);
            // The write stands before `any`, so it runs even after an earlier success. A short
            // write does not count as delivered.
            any = ::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size()) || any;
        }
    }
    return any || lines.empty();
}

}  // namespace velmaro::journal
