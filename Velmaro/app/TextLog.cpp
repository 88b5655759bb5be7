// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/TextLog.h"

#include "Velmaro/app/LogWriter.h"

#include <ctime>

namespace velmaro {

// Gathers log lines in one batch per output and hands whole batches to the writers. The three
// logging calls differ only in the escape step they give add(), which then requests a flush for
// the turn or flushes at once. The writers are borrowed and must outlive this object, as its
// destructor still flushes.
TextLog::TextLog(LogWriter* out, LogWriter* file)
    : out_(out),
      file_(file),
      turn_([this] { flush(); })
{
}

TextLog::~TextLog() { flush(); }

void TextLog::appendTimestamp()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // Whole milliseconds: 12 s and 345,678,901 ns give 12,345.
    fileBatch_.append(stamps_.at(std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000));
    fileBatch_.push_back(' ');
}

template <class Escape>
void TextLog::add(Escape&& escape)
{
    if (out_) {
        // Where this line starts, so the file batch copies its escaped text instead of escaping
        // twice: with 300 bytes gathered, the copy starts at offset 300.
        const std::size_t from = outBatch_.size();
        escape(outBatch_);
        ++outLines_;
        if (file_) {
            appendTimestamp();
            fileBatch_.append(outBatch_, from);
            ++fileLines_;
        }
    } else if (file_) {
        appendTimestamp();
        escape(fileBatch_);
        ++fileLines_;
    }
    // Tested after appending, so a batch can pass MaxBatch by part of a line.
    if (outBatch_.size() >= MaxBatch || fileBatch_.size() >= MaxBatch)
        flush();
    else
        turn_.request();
}

void TextLog::Protokoll(std::string_view line)
{
    add([line](std::string& to) { appendEscapedLine(to, line); });
}

void TextLog::logWithNameFields(std::string_view line, const NameFields& names)
{
    add([line, &names](std::string& to) { appendEscapedLine(to, line, names); });
}

void TextLog::logTelegram(std::string_view, std::string_view telegram, std::string_view escapedClientPart,
                          const NameFields*)
{
    // The client's part as built when its names changed; the names' "|" are escaped in it already.
    add([telegram, escapedClientPart](std::string& to) {
        to.append(escapedClientPart);
        appendEscapedLine(to, telegram);
    });
}

void TextLog::flush()
{
    // An early flush makes the turn's pending request needless.
    turn_.cancel();
    if (out_ && !outBatch_.empty())
        out_->hand(outBatch_, outLines_);
    if (file_ && !fileBatch_.empty())
        file_->hand(fileBatch_, fileLines_);
    outLines_ = 0;
    fileLines_ = 0;
}

}  // namespace velmaro
