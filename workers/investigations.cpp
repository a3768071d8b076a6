#include "investigations.h"

namespace vantorel {

// Each investigation arrives with its own change; until then a start does nothing.
void Investigations::startStepTrace(int, const QByteArray&, quint8) {}
void Investigations::startEchoTrace(int, const QByteArray&) {}
void Investigations::startWhois(int, const QByteArray&) {}
void Investigations::startCapture(int) {}

} // namespace vantorel
