/*
 * Compiles a file of crawler patterns, one a line, into a single RE2 set and tests headers against
 * it. Loading adds the patterns, then compiles the set once; matching relies on that order, since
 * RE2 takes no pattern after Compile() and no match before it.
 */
#include "crawler_list.h"

#include "user_agent_parser.h"

#include <QFile>

#include <re2/re2.h>
#include <re2/set.h>

namespace vantorel {

struct CrawlerList::Set {
    static RE2::Options options() {
        RE2::Options options;
        options.set_log_errors(false);
        // Room for the set's automaton: a stream of strangers' agents fills
        // it, and RE2 then starts it again.
        options.set_max_mem(32 << 20);
        return options;
    }
    RE2::Set patterns{options(), RE2::UNANCHORED};
};

// The special members are defined here because unique_ptr needs the complete Set to destroy it,
// and the header only declares it.
CrawlerList::CrawlerList() : set_(std::make_unique<Set>()) {}
CrawlerList::CrawlerList(CrawlerList&&) noexcept = default;
CrawlerList& CrawlerList::operator=(CrawlerList&&) noexcept = default;
CrawlerList::~CrawlerList() = default;

std::optional<CrawlerList> CrawlerList::load(const char* path, QByteArray& why) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        why = QByteArray(path) + ": " + file.errorString().toLocal8Bit();
        return std::nullopt;
    }
    // The list is some twenty kilobytes; a file far larger is no list.
    constexpr qint64 MaxBytes = 1 << 20;
    // One byte past the limit is asked for, so that a file of exactly 1048576 bytes passes and a
    // larger one shows itself without being read whole.
    const QByteArray text = file.read(MaxBytes + 1);
    if (text.size() > MaxBytes) {
        why = QByteArray(path) + ": larger than " + QByteArray::number(MaxBytes) + " bytes";
        return std::nullopt;
    }
    CrawlerList list;
    qsizetype line = 0;
    for (const QByteArray& pattern : text.split('\n')) {
        // Counted before the empty-line test, so that the number in a complaint is the line's
        // place in the file.
        ++line;
        if (pattern.isEmpty())
            continue;
        std::string complaint;
        // Add() gives the pattern's index, or -1 when RE2 refuses it; a refused one does not fail
        // the load as long as another is taken.
        if (list.set_->patterns.Add(
                re2::StringPiece(pattern.constData(), std::size_t(pattern.size())), &complaint) <
            0) {
            if (list.skipped_++ == 0)
                list.firstSkipped_ = QByteArray(path) + ':' + QByteArray::number(line) + ": " +
                                     QByteArray::fromStdString(complaint);
            continue;
        }
        ++list.size_;
    }
    if (list.size_ == 0) {
        why = QByteArray(path) + ": no pattern";
        return std::nullopt;
    }
    if (!list.set_->patterns.Compile()) {
        why = QByteArray(path) + ": more patterns than RE2's memory for them holds";
        return std::nullopt;
    }
    return list;
}

bool CrawlerList::matches(QByteArrayView header) const {
    const QByteArrayView read = header.first(std::min(header.size(), UserAgentParser::ReadBytes));
    // The null says that the indexes of the matching patterns are not wanted, only whether there
    // is one.
    return set_->patterns.Match(re2::StringPiece(read.data(), std::size_t(read.size())), nullptr);
}

} // namespace vantorel
