#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>
#include <optional>

namespace vantorel {

class GeoTables;
class UnixSignals;
class VisitLog;

// `--visits-out`: each visit taken in this run as one JSON line in UTF-8,
// written when its investigations have ended: the keys of `--export json`,
// then the visitor's location code and place ("place_code", "place"). Each
// line is one write to a file opened for appending, so a kill loses only the
// lines of visits still under investigation (the stores keep the visits).
class VisitLines : public QObject {
    Q_OBJECT
public:
    // `path` in the system's bytes; "-" is stdout.
    VisitLines(VisitLog& log, const GeoTables& geo, QByteArray path, QObject* parent = nullptr);
    ~VisitLines() override;

    bool toStdout() const { return path_ == "-"; }

    // Opens the file, made when missing; when it cannot, the line for stderr
    // that says why.
    QByteArray open();
    // Log rotation: the file is opened again under its name, and later lines
    // go there. When that fails the status says so and lines go on to the
    // file already open.
    void reopen();

private:
    void write(int p);
    void sayFailure(const QByteArray& what);

    VisitLog& log_;
    const GeoTables& geo_;
    QByteArray path_;
    int fd_ = -1;
    bool failureSaid_ = false; // until a line is written again
};

// The run's lines for `--visits-out PATH`, opened; null without the option.
// When they cannot be opened, `failure` gets the line for stderr.
std::unique_ptr<VisitLines> openVisitLines(const std::optional<QByteArray>& path, VisitLog& log,
                                           const GeoTables& geo, QByteArray& failure);
// The run's signal watch: `watch`, and SIGHUP reopening `lines` when they
// go to a file (log rotation); null when there is nothing to watch.
std::unique_ptr<UnixSignals> watchSignals(int watch, VisitLines* lines);

} // namespace vantorel
