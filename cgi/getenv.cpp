// getenv.exe: the CGI script the visitors are sent through. It leaves the
// environment of its call for Vantorel_lite in a file of its own beside the
// dump file's name, and sends the browser on to the document named in its
// query.
#include "cgi_dump.h"

#include "core/dump_file.h"
#include "core/write_all.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Each call leaves PATH.<seconds>.<nanoseconds>.<process>: written whole
// under a hidden name first and then given its own, never another call's, so
// that a capture sees a whole dump or none. Readable by the group, which the
// program's user shares with the web server's.
bool writeDump(const std::string& path, const std::string& text) {
    const std::size_t slash = path.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    std::string temporary = path.substr(0, name) + '.' + path.substr(name) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const bool written =
        ::fchmod(fd, 0640) == 0 && vantorel::writeAll(fd, text.data(), text.size()) == text.size();
    if (::close(fd) == 0 && written) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::string unique = path + '.' + std::to_string(now.tv_sec) + '.' +
                                   std::to_string(now.tv_nsec) + '.' + std::to_string(::getpid());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string final =
                attempt == 0 ? unique : unique + '.' + std::to_string(attempt);
            if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final.c_str(),
                            RENAME_NOREPLACE) == 0)
                return true;
            if (errno != EEXIST)
                break;
        }
    }
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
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
