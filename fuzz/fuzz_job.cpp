// Feeds arbitrary job texts to the three job routines and the job check.
// Copies the input into a buffer of exactly its size so that any read past
// the text is caught by AddressSanitizer.
#include <cstdint>
#include <cstring>
#include <memory>

#include "job/jobcheck.h"
#include "job/jobfile.h"
#include "job/jobparse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t length = size < kelvane::JOB_TEXT_SIZE ? size : kelvane::JOB_TEXT_SIZE;
    std::unique_ptr<char[]> text(new char[length ? length : 1]);
    if (length) std::memcpy(text.get(), data, length);
    const char* keys[] = {"file", "from", "to", "port"};
    const std::size_t counts[] = {4, 4, 2, 4};
    for (int k = 0; k < 4; ++k) {
        const auto pos = kelvane::FindKey(text.get(), length, keys[k], counts[k]);
        if (!pos) continue;
        if (*pos > length + 1) __builtin_trap();  // at most one past the end
        (void)kelvane::ParseNumber(text.get(), *pos, length);
        if (kelvane::ParseFileName(text.get(), *pos, length).size() > length) __builtin_trap();
    }
    if (kelvane::CheckJob(text.get(), length).Ok()) {
        // An accepted job has a name that fits and pages whose offsets fit.
        const auto namePos = kelvane::FindKey(text.get(), length, "file", 4);
        if (kelvane::ParseFileName(text.get(), *namePos, length).size() >= kelvane::PROGRAM_NAME_SIZE)
            __builtin_trap();
    }
    return 0;
}
