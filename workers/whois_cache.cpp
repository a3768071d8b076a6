/*
 * Answers whois queries from memory where it can and lets simultaneous equal queries share one
 * exchange. exchange() looks in kept_, then in asking_ for a call under way, and only then asks
 * inner_ itself; known() looks in kept_ alone and never asks. The asking thread passes its answer
 * or failure text to the waiting ones through a shared Asking.
 */
#include "whois_cache.h"

#include "core/failure.h"
#include "core/whole_number.h"

#include <QStringBuilder>

namespace vantorel {

// Only a reference to inner is held, so it must outlive this object.
CachedWhoisConnection::CachedWhoisConnection(const WhoisConnection& inner, WhoisCacheLimits limits)
    : inner_(inner), kept_(limits.keepMs, limits.maxAnswers) {
    clock_.start();
}

QByteArray CachedWhoisConnection::keyOf(const Settings::WhoisServer& server,
                                        const QByteArray& query) {
    // Another server may answer otherwise: the answer belongs to both. Made
    // for every visit, in one piece.
    return server.Host % ':' % WholeNumberDigits(server.Port).view() % ' ' % query;
}

std::optional<QByteArray> CachedWhoisConnection::keptFor(const QByteArray& key) const {
    const QByteArray* const kept = kept_.find(key, clock_.elapsed());
    return kept ? std::optional(*kept) : std::nullopt;
}

std::optional<QByteArray> CachedWhoisConnection::known(const Settings::WhoisServer& server,
                                                       const QByteArray& query) const {
    const QByteArray key = keyOf(server, query);
    QMutexLocker lock(&mutex_);
    return keptFor(key);
}

QByteArray CachedWhoisConnection::exchange(const Settings::WhoisServer& server,
                                           const QByteArray& query) const {
    const QByteArray key = keyOf(server, query);
    QMutexLocker lock(&mutex_);
    if (const auto kept = keptFor(key))
        return *kept;
    if (const auto asking = asking_.constFind(key); asking != asking_.cend()) {
        // A shared copy, since the asking thread removes the entry from asking_ before the waiters
        // run again.
        const std::shared_ptr<Asking> under = *asking;
        // A loop, because wakeAll wakes the waiters of every key.
        while (!under->done)
            answered_.wait(&mutex_);
        if (under->failure)
            throw Failure(*under->failure);
        return under->answer;
    }
    const auto mine = std::make_shared<Asking>();
    asking_.insert(key, mine);
    // Released during the exchange so that other queries go on; equal ones already find the entry
    // and wait.
    lock.unlock();

    std::optional<QByteArray> answer;
    try {
        answer = inner_.exchange(server, query);
    } catch (const Failure& failure) {
        mine->failure = failure.text();
    } catch (...) {
        // Whatever is thrown must end up here, or done would stay false and the waiters would
        // sleep on.
        mine->failure = QByteArrayLiteral("whois exchange failed");
    }
    lock.relock();
    mine->done = true;
    if (answer) {
        mine->answer = *answer;
        kept_.keep(key, *answer, clock_.elapsed());
    }
    // Removed under the same lock that stored the answer, so a newcomer finds one or the other and
    // does not ask twice.
    asking_.remove(key);
    answered_.wakeAll();
    if (!answer)
        throw Failure(*mine->failure);
    return *answer;
}

} // namespace vantorel
