/*
 * Turns the environment of a CGI call into the text of its dump and picks the address the browser
 * goes to next. Both results are computed from the arguments alone. Text from outside has its
 * line-breaking bytes escaped before it enters the output, so a value cannot start a line of its
 * own. The target has to be worked out first, since the dump's last line records it.
 */
#include "cgi_dump.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vantorel::cgi {
namespace {

bool isSecret(const std::string& name) {
    return name == "HTTP_COOKIE" || name == "HTTP_AUTHORIZATION" ||
           name == "HTTP_PROXY_AUTHORIZATION";
}

std::string hex(unsigned char b) {
    static const char digits[] = "0123456789ABCDEF";
    return {'%', digits[b >> 4], digits[b & 15]};
}

std::string oneLine(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\x1A')
            out += hex(static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

std::string proxyLine(const std::vector<Variable>& environment) {
    static const std::pair<const char*, const char*> headers[] = {
        {"HTTP_X_FORWARDED_FOR", "X-Forwarded-For"},
        {"HTTP_VIA", "Via"},
        {"HTTP_FORWARDED", "Forwarded"},
    };
    std::string found;
    for (const auto& [variable, header] : headers) {
        for (const auto& [name, value] : environment) {
            if (name != variable)
                continue;
            if (!found.empty())
                found += "; ";
            found += std::string(header) + ": " + oneLine(value);
        }
    }
    if (found.empty())
        return "Proxy: none (no X-Forwarded-For, Via or Forwarded header)";
    return "Proxy: " + found;
}

bool equalNoCase(const std::string& a, const std::string& b) {
    // The four-iterator form makes texts of different length unequal. The casts are needed because
    // std::tolower is undefined for negative char values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix);
}

// The host part of the query as the visitor's Host header writes it: some web
// servers pass the query on with an IPv6 literal's brackets percent-encoded.
std::string bracketsDecoded(std::string host) {
    for (const auto& [encoded, plain] : {std::pair{"%5b", '['}, std::pair{"%5d", ']'}}) {
        for (std::size_t at = 0; at + 3 <= host.size(); ++at) {
            if (equalNoCase(host.substr(at, 3), encoded))
                host.replace(at, 3, 1, plain);
        }
    }
    return host;
}

} // namespace

std::string dumpText(std::vector<Variable> environment, const std::string& redirect) {
    std::sort(environment.begin(), environment.end());
    std::string text;
    for (const auto& [name, value] : environment) {
        text += oneLine(name) + '=';
        if (isSecret(name))
            text += "(hidden, " + std::to_string(value.size()) + " bytes)";
        else
            text += oneLine(value);
        text += '\n';
    }
    text += proxyLine(environment) + '\n';
    text += "Sent on to: " + oneLine(redirect) + '\n';
    return text;
}

std::string redirectTarget(const std::string& query, const std::string& host) {
    std::string path = query;
    for (const char* scheme : {"http://", "https://"}) {
        if (!startsWithNoCase(query, scheme))
            continue;
        const std::string rest = query.substr(std::string(scheme).size());
        const std::size_t end = std::min(rest.find_first_of("/?#\\"), rest.size());
        if (host.empty() || !equalNoCase(bracketsDecoded(rest.substr(0, end)), host))
            return "/";
        path = rest.substr(end);
        if (path.empty())
            return "/";
        break;
    }
    // "//host" and "/\host" would name another site to a browser.
    if (path.empty() || path[0] != '/' || (path.size() > 1 && (path[1] == '/' || path[1] == '\\')))
        return "/";
    std::string location;
    for (const char c : path) {
        // Escaping control bytes and spaces keeps the Location header on one line: "/a b" becomes
        // "/a%20b". A % stays as it is, so escapes already in the query are not doubled.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F)
            location += hex(b);
        else
            location += c;
    }
    return location;
}

} // namespace vantorel::cgi
