// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The protocol log as text: escaped lines (see LogText.h) to standard output
// and/or, each prefixed with its local time, to a log file. Lines are
// gathered per event-loop turn and handed to each output's writer thread
// once at the end of the turn.
#include "Velmaro/core/Hub.h"
#include "common/TurnFlush.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmaro {

class LogWriter;

class TextLog final : public LogSink {
public:
    // `out` gets the lines as they are, `file` with a time prefix; either may be null.
    TextLog(LogWriter* out, LogWriter* file);
    ~TextLog() override;

    void Protokoll(std::string_view line) override;
    void logWithNameFields(std::string_view line, const NameFields& names) override;
    void logTelegram(std::string_view clientPart, std::string_view telegram, std::string_view escapedClientPart,
                     const NameFields* names) override;

    // From here on the lines are handed over when the loop is about to wait,
    // without a wake-up of their own. Called after the sockets have hooked in,
    // so the log comes after the telegrams' sends in each turn.
    void handAtLoopEnd() { turn_.runBeforeWait(); }
    // Hands over what was gathered now.
    void flush();

private:
    // Gathered beyond this within one turn, the lines go out at once.
    static constexpr std::size_t MaxBatch = std::size_t{1} << 20;

    template <class Escape>
    void add(Escape&& escape);
    void appendTimestamp();

    LogWriter* out_;
    LogWriter* file_;
    std::string outBatch_;
    std::string fileBatch_;
    std::size_t outLines_ = 0;
    std::size_t fileLines_ = 0;
    LocalTimestamps stamps_;
    common::TurnFlush turn_;
};

// Every line to two sinks: the window's list and the log file.
class TeeLog final : public LogSink {
public:
    TeeLog(LogSink& first, LogSink& second)
        : first_(first),
          second_(second)
    {
    }
    void Protokoll(std::string_view line) override
    {
        first_.Protokoll(line);
        second_.Protokoll(line);
    }
    void logWithNameFields(std::string_view line, const NameFields& names) override
    {
        first_.logWithNameFields(line, names);
        second_.logWithNameFields(line, names);
    }
    void logTelegram(std::string_view clientPart, std::string_view telegram, std::string_view escapedClientPart,
                     const NameFields* names) override
    {
        first_.logTelegram(clientPart, telegram, escapedClientPart, names);
        second_.logTelegram(clientPart, telegram, escapedClientPart, names);
    }

private:
    LogSink& first_;
    LogSink& second_;
};

}  // namespace velmaro
