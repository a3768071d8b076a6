#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

namespace vantorel {

// Room for a match's groups, reused from match to match.
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;
MatchData matchData(int groups);

// A PCRE2 pattern compiled once, with its JIT where the system allows it
// (without, PCRE2 interprets: a service that refuses writable code runs so).
class Pattern {
public:
    // None when PCRE2 refuses the pattern, with its complaint in `why`.
    static std::optional<Pattern> compile(QByteArrayView pattern, bool caseless, QByteArray& why);

    // The number of pairs of offsets set in `data`, or 0 when it does not
    // match. A walk too long on a hostile subject counts as no match.
    int match(QByteArrayView subject, pcre2_match_data* data) const;

private:
    struct CodeFree {
        void operator()(pcre2_code* code) const { pcre2_code_free(code); }
    };
    std::unique_ptr<pcre2_code, CodeFree> code_;
};

} // namespace vantorel
