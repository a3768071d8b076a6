#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>
#include <vector>

namespace vantorel {

// What a User-Agent header says of the visitor's software, as uap-core's
// regexes read it: empty where it says nothing (the family "Other" of
// uap-core stays a family, as its tests expect).
struct UserAgent {
    QByteArray browser = "Other";
    QByteArray browserMajor;
    QByteArray os = "Other";
    QByteArray osMajor;
    QByteArray device = "Other"; // the device family ("iPhone", "Spider", "Samsung SM-G960F")
    QByteArray deviceBrand;
    QByteArray deviceModel;
};

// A family as the program's outputs give it: uap-core's "Other", a family
// it does not know, is an empty field there.
inline QByteArray knownFamily(const QByteArray& family) {
    return family == "Other" ? QByteArray() : family;
}

// uap-core's regexes.yaml, compiled once: the browser, system and device
// lists, each read in order until one pattern matches.
class UserAgentParser {
public:
    static constexpr char DebianRegexes[] = "/usr/share/uap-core/regexes.yaml";
    // Only this much of a header is read: real agents are far shorter, and a
    // stranger's 64 KiB header would cost each of a thousand patterns a walk.
    static constexpr qsizetype ReadBytes = 2048;

    // The file read and compiled; none, with the reason in `why`, when it
    // cannot be read or is no regexes file. A pattern PCRE2 cannot take is
    // counted in skipped() and left out.
    static std::optional<UserAgentParser> load(const char* path, QByteArray& why);

    UserAgentParser(UserAgentParser&&) noexcept;
    UserAgentParser& operator=(UserAgentParser&&) noexcept;
    ~UserAgentParser();

    UserAgent parse(QByteArrayView header) const;
    // The patterns left out, and the first of them with PCRE2's complaint.
    int skipped() const { return skipped_; }
    const QByteArray& firstSkipped() const { return firstSkipped_; }

    struct Rule;

private:
    UserAgentParser();

    std::vector<Rule> browsers_, systems_, devices_;
    int skipped_ = 0;
    QByteArray firstSkipped_;
};

} // namespace vantorel
