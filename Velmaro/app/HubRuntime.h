// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One run of the hub, with its window or headless: the outputs of the
// protocol log, the hub's role, the web console and the end of the run, all
// built here once. The two modes differ only in the log sink they add
// (standard output, or the window's list) and in the loop they run
// (Headless.cpp, WindowMain.cpp).
#include "Velmaro/app/HubOptions.h"
#include "Velmaro/core/Hub.h"

#include <memory>
#include <string>

namespace velmaro {

class BoardService;
class HubFeed;
class HubService;
class LogWriter;
class TeeLog;
class TextLog;

namespace console {
class Console;
class ConsoleLog;
}  // namespace console

namespace systemd {
class Notifier;
}  // namespace systemd

class HubRuntime {
public:
    // What the process needs before anything else, once, before the
    // application object: writes to a vanished peer or reader fail with
    // EPIPE instead of ending the hub, and as many descriptors as allowed.
    static void prepareProcess();

    // After the application object. `toStandardOutput`: the protocol log
    // goes to standard output as well (headless).
    HubRuntime(const HubOptions& options, bool toStandardOutput);
    // Hands over what the outputs still hold, waiting at most FinalDrain.
    ~HubRuntime();
    HubRuntime(const HubRuntime&) = delete;
    HubRuntime& operator=(const HubRuntime&) = delete;

    const HubOptions& options() const { return options_; }

    // Where the protocol log goes besides the window's list: standard output
    // and the log file, then the console's ring; null when nowhere.
    LogSink* log() { return log_; }
    // From here on the text lines go out when the loop is about to wait
    // (TextLog::handAtLoopEnd); call once the sockets have hooked in.
    void handLogAtLoopEnd();
    // The log file opens again (SIGHUP, after logrotate).
    void reopenLogFile();
    // A line (ending in a line end) on standard error, without blocking.
    void tell(const std::string& line);

    // The hub of this run, writing its log into `log`: a hot spare when
    // --standby was given. The caller owns it and keeps it beyond exec().
    std::unique_ptr<HubService> makeService(LogSink& log);
    // The hub's role: "active" (answers discovery queries) or "standby".
    std::string role() const;
    // The board and its archive, fed by the hub made above; null before.
    BoardService* board() { return board_.get(); }
    // Where the archive is kept by default: $STATE_DIRECTORY/archive.sqlite
    // under systemd, else velmaro/archive.sqlite in the user's data folder
    // (made when missing). Empty when neither is known.
    static std::string defaultArchivePath();

    // Runs the event loop with the web console on the hub made above; the
    // console ends with the loop. Returns the loop's exit code. Headless, the
    // hub serves from here on: the start-up line goes to standard error and
    // systemd hears READY=1 (Systemd.h), STOPPING=1 when the loop ends.
    int exec();

private:
    // What the outputs may still take at the end; SIGINT/SIGTERM must end the
    // hub within a second, whatever a reader of the log does.
    static constexpr int FinalDrainMs = 500;

    void startConsole();
    void tellServing();
    void startBoard(Hub& hub);

    HubOptions options_;
    bool headless_ = false;
    bool errIsJournal_ = false;  // standard error is the journal's stream
    std::unique_ptr<LogWriter> err_;
    std::unique_ptr<LogWriter> out_;
    std::unique_ptr<LogWriter> file_;
    std::unique_ptr<TextLog> textLog_;
    // The console's ring grows to some 18 MB: only when there is a console.
    std::unique_ptr<console::ConsoleLog> consoleLog_;
    std::unique_ptr<TeeLog> both_;
    LogSink* log_ = nullptr;
    HubService* service_ = nullptr;
    // Outlive the service: the hub's observer points at the feed to its end.
    SystemClock clock_;
    std::unique_ptr<BoardService> board_;
    std::string archivePath_;  // empty: no archive
    std::unique_ptr<HubFeed> feed_;
    std::unique_ptr<console::Console> console_;
    std::unique_ptr<systemd::Notifier> notifier_;
};

}  // namespace velmaro
