// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/archive/BoardJson.h"

#include "telegram/Cp1252.h"

namespace velmaro {

namespace {

// Takes one UTF-16 unit as a whole character and joins no surrogate pairs, which suffices for
// Windows-1252, whose characters all fit in one unit. Three bytes are the longest result: 0xE4
// becomes C3 A4, and the euro sign 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char16_t u)
{
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// The full board and the change messages both build their positions here, so the two keep the same
// shape. It writes no separator; the callers put the comma between positions.
void appendPosition(std::string& out, const BoardEntry& e)
{
    out += "{\"address\":";
    appendCp1252Json(out, e.address);
    out += ",\"train\":";
    appendCp1252Json(out, e.train);
    out += ",\"offer\":";
    appendCp1252Json(out, e.offer);
    out += ",\"preview\":";
    appendCp1252Json(out, e.preview);
    out += ",\"fill\":" + std::to_string(e.fill);
    out += ",\"changed\":" + std::to_string(e.changedMs);
    out += ",\"type\":" + std::to_string(e.type);
    out += ",\"by\":{\"address\":";
    appendCp1252Json(out, e.by.address);
    out += ",\"port\":" + std::to_string(e.by.port);
    out += ",\"short_name\":";
    appendCp1252Json(out, e.by.shortName);
    out += ",\"long_name\":";
    appendCp1252Json(out, e.by.longName);
    out += "},\"stale\":";
    out += e.stale ? "true" : "false";
    out += '}';
}

}  // namespace

void appendCp1252Json(std::string& out, std::string_view bytes)
{
    out += '"';
    for (const char ch : bytes) {
        // Plain char may be signed. Without the cast a byte such as 0xE4 could be negative, pass
        // the test for control characters and index the hex table out of range.
        const auto b = static_cast<unsigned char>(ch);
        switch (b) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (b < 0x20 || b == 0x7F) {
                static const char* const hex = "0123456789abcdef";
                out += "\\u00";
                out += hex[b >> 4];
                out += hex[b & 15];
            } else if (b == '<' || b == '>' || b == '&') {
                // Safe inside a page's script as well.
                static const char* const hex = "0123456789abcdef";
                out += "\\u00";
                out += hex[b >> 4];
                out += hex[b & 15];
            } else {
                appendUtf8(out, telegram::cp1252::character(b));
            }
        }
    }
    out += '"';
}

std::string boardJson(const BoardService& service)
{
    std::string out = "{\"positions\":[";
    const positions::Board& b = service.board();
    for (std::uint32_t i = 0; i < b.size(); ++i) {
        if (i)
            out += ',';
        appendPosition(out, service.entry(i));
    }
    out += "]}";
    return out;
}

// The numbers in `changed` are board indices, passed to the service as they stand. Their order is
// kept, and an index listed twice is written twice.
std::string boardChangesJson(const BoardService& service, const std::vector<std::uint32_t>& changed)
{
    std::string out = "{\"type\":\"board\",\"changes\":[";
    for (std::size_t i = 0; i < changed.size(); ++i) {
        if (i)
            out += ',';
        appendPosition(out, service.entry(changed[i]));
    }
    out += "]}";
    return out;
}

std::string boardJson(const std::vector<BoardEntry>& positions)
{
    std::string out = "{\"positions\":[";
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (i)
            out += ',';
        appendPosition(out, positions[i]);
    }
    out += "]}";
    return out;
}

std::string boardChangesJson(const std::vector<BoardEntry>& changes)
{
    std::string out = "{\"type\":\"board\",\"changes\":[";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (i)
            out += ',';
        appendPosition(out, changes[i]);
    }
    out += "]}";
    return out;
}

// npos stands for no limit, so the list is complete and "more" never appears.
std::string historyJson(const std::vector<HistoryEntry>& entries) { return historyJson(entries, std::string::npos); }

// Each telegram is built apart and appended only if it fits whole, so the JSON stays well formed
// at any cut. The first one that does not fit ends the list, even if a later one is shorter; with
// the newest first, the oldest are left out.
std::string historyJson(const std::vector<HistoryEntry>& entries, std::size_t maxBytes)
{
    std::string out = "{\"telegrams\":[";
    std::string one;
    bool more = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HistoryEntry& e = entries[i];
        one.clear();
        // The comma belongs to the telegram's own text, so it counts towards the size and goes
        // away with a telegram left out.
        if (i)
            one += ',';
        one += "{\"time\":" + std::to_string(e.timeMs) + ",\"sender\":";
        appendCp1252Json(one, e.sender);
        one += ",\"short_name\":";
        appendCp1252Json(one, e.shortName);
        one += ",\"long_name\":";
        appendCp1252Json(one, e.longName);
        one += e.newFormat ? ",\"format\":\"new\"" : ",\"format\":\"old\"";
        one += ",\"raw\":";
        appendCp1252Json(one, e.raw);
        one += ",\"type\":" + std::to_string(e.type) + ",\"train\":";
        appendCp1252Json(one, e.train);
        one += ",\"address\":";
        appendCp1252Json(one, e.address);
        one += '}';
        // The 16 keeps room for the longest ending, which takes 14 bytes. With a limit of 1000 and
        // 700 bytes written, a telegram of 284 still fits and one of 285 does not. If even the
        // first is too long, the list is empty and "more" is true.
        if (maxBytes != std::string::npos && out.size() + one.size() + 16 > maxBytes) {
            more = true;
            break;
        }
        out += one;
    }
    out += more ? "],\"more\":true}" : "]}";
    return out;
}

// The reason is read as Windows-1252 too, so UTF-8 text beyond ASCII would come out as several
// wrong characters.
std::string errorJson(std::string_view reason)
{
    std::string out = "{\"error\":";
    appendCp1252Json(out, reason);
    out += '}';
    return out;
}

std::string boardMetricsText(const BoardService::Metrics& m)
{
    std::string out;
    // The help text goes out unescaped, so it must hold no line break or backslash. Each sample
    // ends with a newline, as the text format requires.
    auto metric = [&out](const char* name, const char* type, const char* help, std::uint64_t value) {
        out += std::string("# HELP velmaro_") + name + ' ' + help + "\n# TYPE velmaro_" + name + ' ' + type
               + "\nvelmaro_" + name + ' ' + std::to_string(value) + '\n';
    };
    metric("board_positions", "gauge", "Track positions on the board.", m.positions);
    metric("archive_telegrams_total", "counter", "Telegrams written to the archive since the start.", m.archivedTotal);
    metric("archive_dropped_total", "counter",
           "Telegrams not archived since the start (writer behind or database failing).", m.droppedTotal);
    // A gauge, because pruning can lower the size, while the two totals only count up during a
    // run.
    metric("archive_bytes", "gauge", "Size of the archive database in bytes.", m.bytes);
    return out;
}

}  // namespace velmaro
