#include "route_record.h"

#include <cstring>

namespace vantorel {

RouteHop TRouteRecord::operator[](int s) const {
    qsizetype at = 0;
    for (const Slot& written : slots_) {
        if (written.slot == s) {
            const QByteArrayView texts(texts_);
            return {texts.sliced(at, written.nom).toByteArray(),
                    texts.sliced(at + written.nom, written.ip).toByteArray(),
                    texts.sliced(at + written.nom + written.ip, written.time).toByteArray()};
        }
        at += written.nom + written.ip + written.time;
    }
    return {};
}

void TRouteRecord::set(int s, QByteArrayView nom, QByteArrayView ip, QByteArrayView time) {
    if (s < 0 || s >= HopSlots)
        return;
    qsizetype at = 0;
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        const qsizetype size = it->nom + it->ip + it->time;
        if (it->slot == s) {
            // Written again (a trace repeated on the same visit): the old
            // texts go, the new ones go to the end.
            texts_.remove(at, size);
            slots_.erase(it);
            break;
        }
        at += size;
    }
    slots_.push_back({s, qint32(nom.size()), qint32(ip.size()), qint32(time.size())});
    // One resize for the three: a load sets a million hops.
    const qsizetype end = texts_.size();
    texts_.resize(end + nom.size() + ip.size() + time.size());
    char* out = texts_.data() + end;
    for (const QByteArrayView text : {nom, ip, time}) {
        if (!text.isEmpty())
            std::memcpy(out, text.data(), std::size_t(text.size()));
        out += text.size();
    }
}

void TRouteRecord::reserve(qsizetype hops, qsizetype texts) {
    slots_.reserve(slots_.size() + std::size_t(hops));
    texts_.reserve(texts_.size() + texts);
}

void TRouteRecord::take(TRouteRecord&& later) {
    if (!later.reusedFrom.isEmpty())
        reusedFrom = later.reusedFrom;
    if (slots_.empty()) {
        *this = std::move(later);
        return;
    }
    const QByteArrayView texts(later.texts_);
    qsizetype at = 0;
    for (const Slot& s : later.slots_) {
        set(s.slot, texts.sliced(at, s.nom), texts.sliced(at + s.nom, s.ip),
            texts.sliced(at + s.nom + s.ip, s.time));
        at += s.nom + s.ip + s.time;
    }
}

void TRouteRecord::squeeze() {
    slots_.shrink_to_fit();
    // A copy of its size, not the buffer cut down in place: the whole buffer
    // goes back to the heap for the next route to reserve again. Cut down,
    // what is left of it is too small for that, and every route read would
    // take (and fault in) fresh memory.
    if (texts_.capacity() > texts_.size())
        texts_ = QByteArray(texts_.constData(), texts_.size());
}

qint64 TRouteRecord::heapBytes() const {
    return qint64(slots_.capacity() * sizeof(Slot)) + texts_.capacity();
}

} // namespace vantorel
