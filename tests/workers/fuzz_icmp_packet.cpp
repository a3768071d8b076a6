#include "workers/icmp_packet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the family and the socket kind; the rest is the message.
    if (data[0] & 2)
        vantorel::readIcmp6(data + 1, size - 1);
    else
        vantorel::readIcmp(data + 1, size - 1, data[0] & 1);
    return 0;
}
