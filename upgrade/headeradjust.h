#pragma once
// The header adjustment: three bytes of the image's first block are lowered
// before they are sent, as the printer's loader expects of an image file.
// The positions and amounts belong to the image format.

#include <cstddef>
#include <cstdint>

namespace kelvane {

struct HeaderAdjustment {
    std::size_t position;  // within the first 1024 bytes
    std::uint8_t amount;   // subtracted, wrapping in 8 bits
};

inline constexpr HeaderAdjustment HEADER_ADJUSTMENTS[] = {
    {0x0004, 0x01},
    {0x0005, 0x01},
    {0x0008, 0x10},
};

inline void ApplyHeaderAdjustment(std::uint8_t* block) {
    for (const auto& a : HEADER_ADJUSTMENTS)
        block[a.position] = static_cast<std::uint8_t>(block[a.position] - a.amount);
}

}  // namespace kelvane
