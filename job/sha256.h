#pragma once
// SHA-256 of the bytes an upgrade reads and sends, for its record. The
// processor's own SHA instructions where it has them (a tenth of the time
// of the portable rounds), the portable rounds otherwise.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane {

class Sha256 {
public:
    Sha256();
    void Add(const void* data, std::size_t size);
    // The digest in lower-case hex; the hash takes nothing more after it.
    std::string Hex();

private:
    void Blocks(const std::uint8_t* data, std::size_t blocks);

    std::uint32_t m_state[8];
    std::uint8_t m_pending[64];
    std::size_t m_pendingBytes = 0;
    std::uint64_t m_total = 0;  // bytes added
};

namespace detail {
// The rounds over whole 64-byte blocks, each way; for the tests.
void Sha256PortableBlocks(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
// False where the processor has no SHA instructions (nothing is done then).
bool Sha256InstructionBlocks(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
}  // namespace detail

}  // namespace kelvane
