#pragma once

#include <QByteArray>

#include <exception>

namespace vantorel {

// A failure with the text the operator sees (Windows-1251 bytes). Failures
// are exceptions; whoever shows one adds what its place asks for (the error
// box's full stop, a line on stderr).
class Failure : public std::exception {
public:
    explicit Failure(QByteArray text) : text_(std::move(text)) {}
    const QByteArray& text() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.constData(); }

private:
    QByteArray text_;
};

// The failure of a text that should have been a whole number.
inline Failure notAnInteger(const QByteArray& text) {
    return Failure('\'' + text + "' is not a valid integer value");
}

} // namespace vantorel
