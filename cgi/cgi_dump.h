#pragma once

#include <string>
#include <utility>
#include <vector>

// The parts of the CGI script getenv.exe that need no process around them.
namespace vantorel::cgi {

using Variable = std::pair<std::string, std::string>; // name, value

// The dump file's text: every variable as a NAME=value line, sorted by name,
// with the values of secrets masked; then the visitor's proxy line (the
// report shows the second-to-last line as such); then the address the
// browser is sent on to. CR, LF and Ctrl-Z inside a value are written as %0D,
// %0A and %1A, so a visitor's header can neither add lines nor end the file.
std::string dumpText(std::vector<Variable> environment, const std::string& redirect);

// Where the browser goes next: the path named by `query` when the query is a
// path on this server or an address whose host and port are `host` (the
// Host the browser asked for), else "/" so the script never sends a visitor
// to another site.
std::string redirectTarget(const std::string& query, const std::string& host);

} // namespace vantorel::cgi
