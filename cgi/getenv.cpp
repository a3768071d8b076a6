// getenv.exe: the CGI script the visitors are sent through. It leaves the
// environment of its call in the dump file for Vantorel_lite and sends the
// browser on to the document named in its query.
#include "cgi_dump.h"

#include "core/dump_file.h"
#include "core/write_all.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Written beside the dump and renamed over it, so that a capture reads the
// old file or the new one, never half of one. Readable by the group, which
// the program's user shares with the web server's.
bool writeDump(const std::string& path, const std::string& text) {
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const bool written =
        ::fchmod(fd, 0640) == 0 && vantorel::writeAll(fd, text.data(), text.size()) == text.size();
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

} // namespace

int main() {
    std::vector<vantorel::cgi::Variable> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos)
            environment.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    const std::string target =
        vantorel::cgi::redirectTarget(variable("QUERY_STRING"), variable("HTTP_HOST"));

    std::string dump = variable("VANTOREL_DUMP_FILE");
    if (dump.empty())
        dump = vantorel::DefaultDumpFile;
    if (!writeDump(dump, vantorel::cgi::dumpText(std::move(environment), target)))
        std::fprintf(stderr, "getenv.exe: cannot write %s: %s\n", dump.c_str(),
                     std::strerror(errno));

    std::printf("Status: 302 Found\r\n"
                "Location: %s\r\n"
                "Content-Type: text/plain\r\n"
                "\r\n",
                target.c_str());
    return 0;
}
