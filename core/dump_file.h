#pragma once

// Free of Qt: getenv.exe, built without Qt, takes its default from here too.
namespace vantorel {

// Where the CGI script leaves the environment of a call. The directory must
// let both the web server's user and ours create and delete files, so it is
// not a sticky directory such as /tmp.
inline constexpr const char* DefaultDumpFile = "/var/lib/vantorel-lite/dump/getevn.zelto";

} // namespace vantorel
