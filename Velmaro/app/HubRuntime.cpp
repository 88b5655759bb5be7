// SPDX-License-Identifier: GPL-3.0-or-later
#include "Velmaro/app/HubRuntime.h"

#include "Velmaro/app/HubService.h"
#include "Velmaro/app/Journal.h"
#include "Velmaro/app/LogWriter.h"
#include "Velmaro/app/StartupLine.h"
#include "Velmaro/app/Systemd.h"
#include "Velmaro/app/TextLog.h"
#include "Velmaro/app/console/Console.h"
#include "Velmaro/archive/BoardService.h"
#include "Velmaro/archive/HubFeed.h"
#include "telegram/Telegram.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

namespace velmaro {

namespace {

// Raises the soft limit of open descriptors to the hard limit.
void raiseFileLimit()
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == r.rlim_max)
        return;
    rlim_t target = r.rlim_max;
    if (target == RLIM_INFINITY) {
        // The kernel takes no more than fs.nr_open for this limit.
        unsigned long nrOpen = 0;
        std::ifstream("/proc/sys/fs/nr_open") >> nrOpen;
        if (nrOpen == 0 || nrOpen <= r.rlim_cur)
            return;
        target = nrOpen;
    }
    r.rlim_cur = target;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace

void HubRuntime::prepareProcess()
{
    std::signal(SIGPIPE, SIG_IGN);
    raiseFileLimit();
}

HubRuntime::HubRuntime(const HubOptions& options, bool toStandardOutput)
    : options_(options),
      headless_(toStandardOutput),
      errIsJournal_(journal::isJournalStream(STDERR_FILENO)),
      err_(std::make_unique<LogWriter>(STDERR_FILENO))
{
    // Standard output that is the journal gets entries with fields instead of bytes.
    if (toStandardOutput && journal::isJournalStream(STDOUT_FILENO) && journal::nativeSocketThere())
        out_ = std::make_unique<LogWriter>(LogWriter::Deliver(journal::sendLines));
    else if (toStandardOutput)
        out_ = std::make_unique<LogWriter>(STDOUT_FILENO);
    if (!options_.logFile.empty())
        file_ = std::make_unique<LogWriter>(options_.logFile);
    if (out_ || file_) {
        textLog_ = std::make_unique<TextLog>(out_.get(), file_.get());
        log_ = textLog_.get();
    }
    if (!options_.http.off) {
        consoleLog_ = std::make_unique<console::ConsoleLog>();
        if (textLog_) {
            both_ = std::make_unique<TeeLog>(*textLog_, *consoleLog_);
            log_ = both_.get();
        } else {
            log_ = consoleLog_.get();
        }
    }
}

HubRuntime::~HubRuntime()
{
    notifier_.reset();
    console_.reset();
    if (textLog_)
        textLog_->flush();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FinalDrainMs);
    if (out_)
        out_->finish(deadline);
    if (file_)
        file_->finish(deadline);
    err_->finish(deadline);
}

void HubRuntime::handLogAtLoopEnd()
{
    if (textLog_)
        textLog_->handAtLoopEnd();
}

void HubRuntime::reopenLogFile()
{
    if (file_)
        file_->reopen();
}

void HubRuntime::tell(const std::string& line)
{
    std::string batch;
    // The journal reads a priority from the start of a line on its stream.
    if (errIsJournal_)
        batch = journal::streamPriorityPrefix(line);
    batch += line;
    err_->hand(batch, 1);
}

std::unique_ptr<HubService> HubRuntime::makeService(LogSink& log)
{
    auto service = std::make_unique<HubService>(log, nullptr, options_.standby);
    service_ = service.get();
    startBoard(service->hub());
    return service;
}

std::string HubRuntime::defaultArchivePath()
{
    // systemd gives one folder per StateDirectory= entry, separated by colons.
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
        std::string dir(state);
        dir = dir.substr(0, dir.find(':'));
        if (!dir.empty())
            return dir + "/archive.sqlite";
    }
    // The user's data folder for "velmaro" in both modes: the window names the
    // application after its title, which would give the window a folder of
    // its own (AppLocalDataLocation).
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (generic.isEmpty())
        return {};
    const QString data = generic + QStringLiteral("/velmaro");
    if (!QDir().mkpath(data))
        return {};
    return (data + QStringLiteral("/archive.sqlite")).toLocal8Bit().toStdString();
}

// The board is there in both modes; the archive unless --archive off. A
// database that does not work is told by the archive, and the bus goes on.
void HubRuntime::startBoard(Hub& hub)
{
    std::unique_ptr<Archive> archive;
    if (!options_.archiveOff) {
        Archive::Options o;
        o.path = options_.archive.empty() ? defaultArchivePath() : options_.archive;
        o.days = options_.archiveDays;
        o.maxBytes = options_.archiveMaxMb << 20;
        if (o.path.empty())
            tell("velmaro: archive: no place for it (no data folder); --archive PATH names one\n");
        else {
            archivePath_ = o.path;
            archive = std::make_unique<Archive>(std::move(o));
        }
    }
    board_ = std::make_unique<BoardService>(std::move(archive));
    feed_ = std::make_unique<HubFeed>(*board_, clock_);
    // For bench/run only: the bus without the board's and the archive's share.
    if (!std::getenv("VELMARO_BENCH_NO_BOARD"))
        hub.setTelegramObserver(feed_.get());
}

std::string HubRuntime::role() const { return service_ ? service_->role() : std::string(); }

int HubRuntime::exec()
{
    startConsole();
    if (headless_ && service_)
        tellServing();
    const int rc = QCoreApplication::exec();
    if (notifier_)
        notifier_->stopping();
    notifier_.reset();
    console_.reset();  // before the hub it reads
    return rc;
}

// Headless, every port is bound by now (the window binds them later, once it shows).
void HubRuntime::tellServing()
{
    StartupFacts facts;
    facts.version = ZLV_VERSION;
    facts.oldFormat = "0.0.0.0:" + std::to_string(telegram::PortAltNr);
    facts.newFormat = "0.0.0.0:" + std::to_string(telegram::PortNeuNr);
    facts.discovery = "0.0.0.0:" + std::to_string(telegram::DiscoveryPortNr);
    if (console_)
        facts.consoleUrl = "http://" + options_.http.address + ':' + std::to_string(console_->port()) + '/';
    facts.archivePath = archivePath_;
    facts.role = role();
    tell(startupLine(facts));
    // The bus loop's own timers: pings stop when this loop hangs.
    notifier_ = std::make_unique<systemd::Notifier>([this] {
        const Hub& h = service_->hub();
        return systemd::Load{h.clientsOld().size(), h.clientsNew().size(), h.counters().telegramsIn,
                             role() == "standby"};
    });
    notifier_->ready();
}

// ---- The web console: made here and nowhere else. ----
// The bus runs on without the console when its port cannot be had; the
// failure goes to standard error only, the bus ports matter more.
void HubRuntime::startConsole()
{
    if (options_.http.off || !service_)
        return;
    console_ = std::make_unique<console::Console>(service_->hub(), service_->watch(), *consoleLog_);
    // Before listening: the first snapshot already tells a spare and unbound ports.
    console_->setRole([this] { return role(); });
    console_->setBoard(board_.get());
    console_->setLogDrops([this] {
        std::uint64_t n = err_->dropped();
        if (out_)
            n += out_->dropped();
        if (file_)
            n += file_->dropped();
        return n;
    });
    console_->setHealth([this] {
        const std::string port = service_->unbound();
        return port.empty() ? port : port + " is not bound";
    });
    QString why;
    if (!console_->listen(options_.http, &why)) {
        tell(("QJ-Server-KT: http: " + why.toUtf8() + '\n').toStdString());
        console_.reset();
    }
}

}  // namespace velmaro
