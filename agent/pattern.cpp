/*
 * Wraps PCRE2 compilation and matching so that the compiled code and the match data free
 * themselves. One Pattern can serve many matches, with the caller supplying the room for the
 * groups.
 */
#include "pattern.h"

namespace vantorel {

MatchData matchData(int groups) {
    return MatchData(pcre2_match_data_create(uint32_t(groups), nullptr));
}

std::optional<Pattern> Pattern::compile(QByteArrayView pattern, bool caseless, QByteArray& why) {
    int error = 0;
    PCRE2_SIZE at = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), PCRE2_SIZE(pattern.size()),
                      caseless ? PCRE2_CASELESS : 0, &error, &at, nullptr);
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        why = reinterpret_cast<const char*>(message) + QByteArray(" at ") +
              QByteArray::number(qulonglong(at));
        return std::nullopt;
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    Pattern compiled;
    // From here the Pattern owns the code; nothing between the compilation and this line may
    // return without freeing it.
    compiled.code_.reset(code);
    return compiled;
}

int Pattern::match(QByteArrayView subject, pcre2_match_data* data) const {
    // Made once per thread and freed at its end, so matches do not pay for a context each time.
    // The depth limit bears on PCRE2's interpreter; JIT code ignores it.
    thread_local const std::unique_ptr<pcre2_match_context, void (*)(pcre2_match_context*)> limits =
        [] {
            pcre2_match_context* context = pcre2_match_context_create(nullptr);
            pcre2_set_match_limit(context, 100'000);
            pcre2_set_depth_limit(context, 10'000);
            return std::unique_ptr<pcre2_match_context, void (*)(pcre2_match_context*)>(
                context, pcre2_match_context_free);
        }();
    // PCRE2 returns the highest group set plus one: "(a)(b)?" on "a" gives 2, for pairs 0 and 1.
    const int pairs = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                  PCRE2_SIZE(subject.size()), 0, 0, data, limits.get());
    // No match and an exceeded limit are both negative, so the caller simply goes on to its next
    // pattern.
    if (pairs < 0)
        return 0;
    // 0: a match with more groups than `data` has room for, all of it filled.
    return pairs > 0 ? pairs : int(pcre2_get_ovector_count(data));
}

} // namespace vantorel
