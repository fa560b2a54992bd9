#pragma once
// What the printer and the operator rely on, written out by hand: the
// frames, the header bytes of an image, the timings and the texts shown.
// Tests compute every expected byte stream, flash image and text from this
// table, never from the code they test, so a change of the product's own
// constants shows as a failure.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvane::facts {

// Units of the image: a block is 1024 bytes, a page 16 blocks, a bank 4 pages.
inline constexpr int BLOCK = 1024;
inline constexpr int PAGE = 16384;
inline constexpr int PAGES_PER_BANK = 4;

// Frames and answers on the line.
inline const std::vector<std::uint8_t> WAKE_FRAME = {0x1B, 0x7D, 0x7B};
inline constexpr std::uint8_t RANGE_END = 0x56;
inline constexpr std::uint8_t READY = 0x05;
inline constexpr std::uint8_t PROGRAMMING_STARTED = 0x03;
inline constexpr std::uint8_t FLASH_BAD = 0x07;

// Timings of the product.
inline constexpr std::chrono::milliseconds WAKE_PERIOD{2000};       // between wake-up frames
inline constexpr std::chrono::milliseconds COMPLETION_PAUSE{1000};  // full bar after the last bank

// The three header bytes of an image that are lowered before the first
// block goes out, wrapping in 8 bits.
struct HeaderByte {
    std::size_t offset;
    std::uint8_t lowered;
};
inline constexpr HeaderByte HEADER[] = {{0x0004, 0x01}, {0x0005, 0x01}, {0x0008, 0x10}};

inline void LowerHeader(std::uint8_t* firstBlock) {
    for (const HeaderByte& h : HEADER)
        firstBlock[h.offset] = static_cast<std::uint8_t>(firstBlock[h.offset] - h.lowered);
}

// The two checksum bytes of a bank whose bytes sum to `sum`: the 16-bit
// two's complement, low byte first.
inline std::vector<std::uint8_t> Checksum(std::uint32_t sum) {
    const std::uint32_t negated = (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu;
    return {static_cast<std::uint8_t>(negated & 0xFF), static_cast<std::uint8_t>(negated >> 8)};
}

// The image's first block as it goes out (erased flash past a short
// image's end, the header lowered), and byte `at` of the image as the
// printer gets it: 0xFF past the image's end.
inline std::vector<std::uint8_t> FirstBlockAsSent(const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> block(BLOCK, 0xFF);
    std::copy_n(image.begin(), std::min<std::size_t>(BLOCK, image.size()), block.begin());
    LowerHeader(block.data());
    return block;
}
inline std::uint8_t ImageByteAsSent(const std::vector<std::uint8_t>& image,
                                    const std::vector<std::uint8_t>& firstBlock, std::size_t at) {
    if (at < static_cast<std::size_t>(BLOCK)) return firstBlock[at];
    return at < image.size() ? image[at] : 0xFF;
}

// What goes out at 115200 baud for pages low..high: banks from the highest
// down, pages rising within a bank, each bank closed by its checksum.
inline std::vector<std::uint8_t> Transfer(const std::vector<std::uint8_t>& image, int low, int high) {
    const std::vector<std::uint8_t> firstBlock = FirstBlockAsSent(image);
    std::vector<std::uint8_t> out;
    for (int bank = high / PAGES_PER_BANK; bank >= low / PAGES_PER_BANK; --bank) {
        std::uint32_t sum = 0;
        const int first = std::max(PAGES_PER_BANK * bank, low);
        const int last = std::min(PAGES_PER_BANK * bank + PAGES_PER_BANK - 1, high);
        for (int page = first; page <= last; ++page) {
            for (int i = 0; i < PAGE; ++i) {
                const std::size_t at = static_cast<std::size_t>(page) * PAGE + i;
                const std::uint8_t b = ImageByteAsSent(image, firstBlock, at);
                out.push_back(b);
                sum += b;
            }
        }
        const auto checksum = Checksum(sum);
        out.insert(out.end(), checksum.begin(), checksum.end());
    }
    return out;
}

// The 16384 bytes page `page` holds after an upgrade of `image`.
inline std::vector<std::uint8_t> PageAsFlashed(const std::vector<std::uint8_t>& image, int page) {
    const std::vector<std::uint8_t> firstBlock = FirstBlockAsSent(image);
    std::vector<std::uint8_t> out(PAGE);
    for (int i = 0; i < PAGE; ++i)
        out[static_cast<std::size_t>(i)] =
            ImageByteAsSent(image, firstBlock, static_cast<std::size_t>(page) * PAGE + i);
    return out;
}

// The texts the operator sees, as the printer's own tool always showed them.
namespace text {
inline constexpr const char* CLICK_UPGRADE = "点击升级按钮。";
inline constexpr const char* BUSY = "程序下载中，请稍后或按停止按钮中止！";
inline constexpr const char* JOB_MISSING = "ini文件不存在或使用中!";
inline constexpr const char* IMAGE_MISSING = "文件不存在或使用中!";
inline constexpr const char* FILE_OPENED = "文件已打开，等待打印机响应...";
inline constexpr const char* PRINTER_FOUND = "检测到打印机，调整连接速率...";
inline constexpr const char* CONNECTED = "115200bps连接成功，程序下载中...";
inline constexpr const char* PROGRAMMING = "编程中...";
inline constexpr const char* PROGRAMMING_FLASH_BAD = "编程中,闪存坏，从试。";
inline constexpr const char* PROGRAMMING_UNKNOWN = "编程中,未知打印机状态！";
inline constexpr const char* DOWNLOADING = "程序下载中...";
inline constexpr const char* PROGRAMMED_FLASH_BAD = "编程完毕，闪存坏，从试！";
inline constexpr const char* PROGRAMMED_UNKNOWN = "编程完毕,未知打印机状态！";
inline constexpr const char* COMPLETE = "升级完毕!";
inline constexpr const char* ABORTED = "升级被中止。";
// The tool's own failure statuses.
inline constexpr const char* READ_FAILED = "读取程序文件出错，升级停止。";
inline constexpr const char* WRITE_FAILED = "串口写入失败，升级停止。";
inline constexpr const char* LINE_FAILED = "串口连接中断，升级停止。";
inline constexpr const char* REOPEN_FAILED = "串口无法重新打开，升级停止。";
inline constexpr const char* OPEN_FAILED = "串口无法打开，升级停止。";
}  // namespace text

}  // namespace kelvane::facts
