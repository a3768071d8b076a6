#pragma once

// Free of Qt: getenv.exe, built without Qt, takes its default from here too.
namespace vantorel {

// The name beside which the CGI script leaves the environment of each call,
// in a file of its own: this name, a dot and a suffix. The directory must
// let both the web server's user and ours create and delete files, so it is
// not a sticky directory such as /tmp. The name is kept word for word, its
// typo too: web servers are set up with it (VANTOREL_DUMP_FILE, the package).
inline constexpr const char* DefaultDumpFile = "/var/lib/vantorel-lite/dump/getevn.zelto";

} // namespace vantorel
