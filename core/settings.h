#pragma once

#include "dump_file.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace vantorel {

enum class TraceMode { EchoReply, Step };

inline constexpr const char* DefaultWhoisHost = "whois.iana.org";

// The settings of one run; they start at their defaults every time and are
// never saved. Plain fields are read and written on the main thread only. The
// trace values are atomics because the trace dialog changes them while trace
// tasks read them; the whois server is read by whois tasks when an exchange
// starts, so it sits behind a mutex.
struct Settings {
    qint32 ListenPort = 8080;
    QByteArray ServerAddress = "http://127.0.0.1";
    QByteArray ScriptPath = "/www/";
    qint32 ForwardPort = 0;
    QByteArray DumpFile = DefaultDumpFile;
    // The request's query goes on to the real page; off, the page gets the
    // document alone.
    bool PassQuery = false;

    std::atomic<TraceMode> Mode{TraceMode::EchoReply};
    // The step-mode trace's TTL ceiling: the highest TTL it probes, taken as
    // its low 8 bits when a trace starts. The trace dialog's caption for it
    // speaks of requests per address; the value is the ceiling all the same.
    std::atomic<qint32> CountReq{2};
    // Extra echo attempts per TTL in step mode: (low 8 bits) + 1 attempts,
    // read afresh at every TTL.
    std::atomic<qint32> CountWait{3};
    // Edited by the trace dialog; no trace reads it.
    std::atomic<qint32> hops{30};

    struct WhoisServer {
        QByteArray Host;
        qint32 Port;
    };
    WhoisServer whoisServer() const {
        QMutexLocker lock(&whoisMutex_);
        return whois_;
    }
    void setWhoisServer(const WhoisServer& server) {
        QMutexLocker lock(&whoisMutex_);
        whois_ = server;
    }

private:
    mutable QMutex whoisMutex_;
    WhoisServer whois_{DefaultWhoisHost, 43};
};

} // namespace vantorel
