#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

namespace vantorel {

// The crawler-user-agents project's patterns, shipped one a line, matched
// together by one RE2 set: a header is read once, in time linear in its
// length, not once per crawler (PCRE2 took 90 us an agent for the same).
class CrawlerList {
public:
    // Beside the reference files in the working directory.
    static constexpr char FileName[] = "CrawlerAgents.txt";

    // The file read and compiled; none, with the reason in `why`, when it
    // cannot be read or is empty. A pattern RE2 cannot take is counted in
    // skipped() and left out.
    static std::optional<CrawlerList> load(const char* path, QByteArray& why);

    CrawlerList(CrawlerList&&) noexcept;
    CrawlerList& operator=(CrawlerList&&) noexcept;
    ~CrawlerList();

    // Whether one of the patterns matches the header's first
    // UserAgentParser::ReadBytes.
    bool matches(QByteArrayView header) const;
    int size() const { return size_; }
    int skipped() const { return skipped_; }
    const QByteArray& firstSkipped() const { return firstSkipped_; }

private:
    CrawlerList();

    struct Set;
    std::unique_ptr<Set> set_;
    int size_ = 0;
    int skipped_ = 0;
    QByteArray firstSkipped_;
};

} // namespace vantorel
