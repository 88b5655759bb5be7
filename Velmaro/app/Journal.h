// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The protocol log into systemd's journal, when standard output is the
// journal ($JOURNAL_STREAM names its device and inode). Each line becomes one
// entry through the native API: MESSAGE is the line as standard output would
// show it (escaped, see LogText.h), decoded from Windows-1252 to UTF-8; a
// PRIORITY; and for telegram lines the fields a reader can match, as in
// `journalctl -u velmaro ZLV_ZUGNR=4711`:
//   ZLV_CLIENT      the connection key (also on connect and disconnect lines)
//   ZLV_LONG_NAME   the client's long name, ZLV_SHORT_NAME its short name
//   ZLV_KEY         a new-format line's key ("ZLV", "UHR", "ID", "PING", ...)
//   ZLV_TYP, ZLV_ZUGNR, ZLV_ADRESSE  the body's fields, without their blanks
// Every value is UTF-8 with the same escapes as MESSAGE, so none is a blob.
// Standard output that is not the journal is written as before.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro::journal {

// Windows-1252 bytes as UTF-8; the five bytes the code page leaves
// unassigned keep the code point of their value.
std::string utf8FromWindows1252(std::string_view bytes);

// True when `journalStream` ("DEVICE:INODE", decimal, as systemd sets it)
// names this device and inode.
bool matchesJournalStream(std::string_view journalStream, std::uint64_t device, std::uint64_t inode);
// True when descriptor `fd` is the stream that $JOURNAL_STREAM names.
bool isJournalStream(int fd);
// True when the journal's socket for native entries is there. Without it
// the library drops entries silently, so the lines go to the stream instead.
bool nativeSocketThere();

struct Entry {
    int priority = 6;  // syslog: 3 error, 4 warning, 6 info
    // "NAME=value", MESSAGE first, then PRIORITY and the ZLV_ fields.
    std::vector<std::string> fields;
};

// The entry of one escaped log line (as TextLog writes it, without its "\n").
Entry entryOf(std::string_view escapedLine);

// For a line on standard error when that is the journal's stream: the
// syslog prefix the journal reads as the line's priority ("<3>" for the
// hub's failures, "<5>" for the start-up line), or nothing (info).
std::string_view streamPriorityPrefix(std::string_view line);

// Sends whole escaped lines, each ending in "\n", one entry each; for
// LogWriter's writer thread. A line the journal refuses goes to standard
// output as it stands. False when neither took any.
bool sendLines(const std::string& lines);

}  // namespace velmaro::journal
