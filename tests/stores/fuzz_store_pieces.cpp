// Arbitrary bytes as the rows of the three store files: read in pieces of a
// row line each, every store must give what reading its file whole gives.
#include "fuzz_store_files.h"
#include "store_read_text.h"
#include "stores/data_packet.h"
#include "stores/store_reading.h"

#include <cstdlib>

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzStoreFiles files;
    const QByteArray rows(reinterpret_cast<const char*>(data), qsizetype(size));
    files.write([&](StoreLayout) { return rows; });
    const auto whole = files.read(FuzzStoreFiles::Whole);
    const auto pieces = files.read(1);
    if (described(whole->visits.get()) != described(pieces->visits.get()) ||
        described(whole->routes.get()) != described(pieces->routes.get()) ||
        described(whole->envs.get()) != described(pieces->envs.get()))
        std::abort();
    return 0;
}
