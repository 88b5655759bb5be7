// SPDX-License-Identifier: GPL-3.0-or-later
// zlv history: one train's telegrams from every site, out of the stream that
// zlv bridge --jetstream fills. A short-lived reader: it blocks the event
// loop while it reads, which nothing else needs meanwhile.
#include "zlv/app/Subcommand.h"

#include "zlv/app/EndProgram.h"
#include "zlv/app/NatsLink.h"
#include "zlv/core/Bridge.h"

#include <nats/nats.h>

#include <QDateTime>

namespace zlv {

namespace {

// Reads a stream from its first message up to the end it had at the start, and prints the lines of
// one train with time and site. start() runs read(), which sets up the NATS connection and hands
// it to readStream() for the blocking loop. Exit codes travel back as return values, and each
// level releases the NATS objects it created. This constant limits the wait for each single
// message, not the whole run.
constexpr int WaitMs = 5000;

class HistoryCommand : public Subcommand {
public:
    using Subcommand::Subcommand;

    void start() override
    {
        const int code = read();
        // Paths that called fail() may already have finished the command; the others just return
        // their code.
        if (!finished())
            finish(code);
    }

private:
    int read()
    {
        NatsLink::Options o{inv_.natsUrls,  inv_.prefix,       {},
                            inv_.natsCreds, inv_.natsUserFile, inv_.natsTokenFile,
                            inv_.natsTlsCa, inv_.natsTlsCert,  inv_.natsTlsKey,
                            false};
        // This link is never connected; it serves to put the credentials and TLS settings into
        // opts.
        NatsLink settings(o);
        natsOptions* opts = nullptr;
        QString error;
        std::vector<const char*> urls;
        // The pointers borrow from the strings in inv_, which outlive the connect call.
        for (const std::string& u : inv_.natsUrls)
            urls.push_back(u.c_str());
        if (natsOptions_Create(&opts) != NATS_OK)
            return ExitInternal;
        if (!settings.applyOptions(opts, &error)) {
            natsOptions_Destroy(opts);
            fail(ExitUsage, "history: " + error);
            return ExitUsage;
        }
        natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
        natsConnection* nc = nullptr;
        natsStatus s = natsConnection_Connect(&nc, opts);
        // The connection keeps its own copy of the options, so they can be released whether or not
        // connecting worked.
        natsOptions_Destroy(opts);
        if (s != NATS_OK) {
            fail(ExitNoConnection, QString("history: cannot connect to NATS: ") + natsStatus_GetText(s));
            return ExitNoConnection;
        }
        const int code = readStream(nc);
        natsConnection_Destroy(nc);
        return code;
    }

    int readStream(natsConnection* nc)
    {
        jsCtx* js = nullptr;
        jsErrCode jerr = static_cast<jsErrCode>(0);
        jsStreamInfo* si = nullptr;
        natsStatus s = natsConnection_JetStream(&js, nc, nullptr);
        if (s == NATS_OK)
            s = js_GetStreamInfo(&si, js, inv_.stream.c_str(), nullptr, &jerr);
        if (s != NATS_OK) {
            if (js)
                jsCtx_Destroy(js);
            fail(ExitNoConnection,
                 QString::fromStdString("history: no stream " + inv_.stream + ": ") + natsStatus_GetText(s));
            return ExitNoConnection;
        }
        // LastSeq is noted before reading and marks where to stop. Without it, a stream that is
        // still being filled would have no end. Both values are copied because si is destroyed
        // next.
        const std::uint64_t last = si->State.LastSeq, count = si->State.Msgs;
        jsStreamInfo_Destroy(si);
        // An empty stream is a valid result with no output. Waiting for a message would run into
        // the timeout and look like a failure.
        if (count == 0) {
            jsCtx_Destroy(js);
            return ExitOk;
        }
        jsSubOptions so;
        jsSubOptions_Init(&so);
        // Naming the stream binds the subscription to it. Everything is delivered from the start,
        // and nothing is acknowledged, as this is just a reader.
        so.Stream = inv_.stream.c_str();
        so.Config.DeliverPolicy = js_DeliverAll;
        so.Config.AckPolicy = js_AckNone;
        natsSubscription* sub = nullptr;
        // The wildcard stands for exactly one token: with prefix "a" it matches "a.b" but not
        // "a.b.c".
        const std::string subjects = inv_.prefix + ".*";
        s = js_SubscribeSync(&sub, js, subjects.c_str(), nullptr, &so, &jerr);
        int code = ExitOk;
        while (s == NATS_OK) {
            natsMsg* msg = nullptr;
            s = natsSubscription_NextMsg(&msg, sub, WaitMs);
            if (s != NATS_OK)
                break;
            jsMsgMetaData* meta = nullptr;
            // If the metadata cannot be read, the message counts as the last one, so the loop
            // still ends.
            std::uint64_t seq = last;
            std::int64_t stamp = 0;
            if (natsMsg_GetMetaData(&meta, msg) == NATS_OK) {
                seq = meta->Sequence.Stream;
                stamp = meta->Timestamp;
                jsMsgMetaData_Destroy(meta);
            }
            const auto site = bridge::siteOf(inv_.prefix, natsMsg_GetSubject(msg));
            const std::string_view line(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
            // Messages that are skipped here still advance seq, so the end is found even if the
            // last one is about another train.
            if (site && bridge::carried(line) && bridge::trainOf(line) == inv_.train) {
                // The stamp is in nanoseconds: 1700000000123456789 / 1000000 gives 1700000000123
                // ms, printed in UTC.
                const QString when =
                    QDateTime::fromMSecsSinceEpoch(stamp / 1000000, Qt::UTC).toString(Qt::ISODateWithMs);
                printLine(when.toStdString() + ' ' + *site + ' ' + std::string(line));
            }
            natsMsg_Destroy(msg);
            // seq was copied out, so it outlives the message. Using >= also stops at a message
            // newer than the noted end.
            if (seq >= last)
                break;
        }
        // The loop leaves with NATS_OK once the end is reached, so a timeout means messages were
        // still due. Lines printed so far stand, but the exit code reports the gap.
        if (s == NATS_TIMEOUT) {
            printError("history: the stream stopped answering before its end");
            code = ExitNoConnection;
        } else if (s != NATS_OK) {
            printError(QString("history: ") + natsStatus_GetText(s));
            code = ExitNoConnection;
        }
        // sub is null when subscribing failed. It goes before the context, and the caller destroys
        // the connection last.
        if (sub)
            natsSubscription_Destroy(sub);
        jsCtx_Destroy(js);
        return code;
    }
};

}  // namespace

Subcommand* makeHistoryCommand(const Invocation& inv, QObject* parent) { return new HistoryCommand(inv, parent); }

}  // namespace zlv
