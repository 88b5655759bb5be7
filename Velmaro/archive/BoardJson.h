// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board and the history as the HTTP API and the live feed give them:
// JSON text, every text from the network as a JSON string (Windows-1252
// bytes as their characters), and the board's lines for /metrics.
#include "Velmaro/archive/BoardService.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmaro {

// {"positions":[{"address":..,"train":..,"offer":..,"preview":..,"fill":..,
//   "changed":ms,"type":..,"by":{"address":..,"port":..,"short_name":..,
//   "long_name":..},"stale":..}, ...]}; "changed" is ms since 1970 (UTC),
// 0 for a position not changed since it was named.
std::string boardJson(const BoardService& service);
// The same of a published board, and its changes as a live message.
std::string boardJson(const std::vector<BoardEntry>& positions);
std::string boardChangesJson(const std::vector<BoardEntry>& changes);
// {"type":"board","changes":[position, ...]}, for the live feed.
std::string boardChangesJson(const BoardService& service, const std::vector<std::uint32_t>& changed);
// {"telegrams":[{"time":ms,"sender":..,"short_name":..,"long_name":..,
//   "format":"old"|"new","raw":..,"type":..,"train":..,"address":..}, ...]}, newest first.
std::string historyJson(const std::vector<HistoryEntry>& entries);
// The same within about `maxBytes`: the telegrams that do not fit are left
// out, and "more":true says so.
std::string historyJson(const std::vector<HistoryEntry>& entries, std::size_t maxBytes);
// {"error": reason}, the body of a 400 answer.
std::string errorJson(std::string_view reason);
// velmaro_board_positions, velmaro_archive_telegrams_total,
// velmaro_archive_dropped_total, velmaro_archive_bytes, in the text format.
std::string boardMetricsText(const BoardService::Metrics& m);

// A JSON string of Windows-1252 bytes, quotes included.
void appendCp1252Json(std::string& out, std::string_view bytes);

}  // namespace velmaro
