// The record's SHA-256: known digests, however the bytes are added, and the
// processor's instructions giving the same rounds as the portable ones.
#include "job/sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// Hashes `bytes` in steps of `piece`, which must not be 0 or the loop would not advance. The last
// step is cut to what is left: 55 bytes in sevens are seven full pieces and one of 6. For an empty
// text Add is not called, so Hex has to work on a fresh object.
std::string Digest(const std::string& bytes, std::size_t piece) {
    Sha256 hash;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        hash.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    return hash.Hex();
}

// Padding takes at least 9 bytes, a marker and an 8-byte length. 55 + 9 = 64 fills one block
// exactly, while 56 needs a second; 119 + 9 = 128 and 120 repeat the edge one block later.
TEST(Sha256, KnownDigests_InOneGoAndInPieces) {
    const struct {
        std::string bytes;
        const char* digest;
    } rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // The padding's edges: room for the length in the last block, or not.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes.size());
        // Pieces of 1 and 7 leave a part-filled block between calls, 64 and 1024 give whole
        // blocks, and size + 1 passes all the bytes in one call.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1024},
                                        row.bytes.size() + 1})
            EXPECT_EQ(Digest(row.bytes, piece), row.digest) << "in pieces of " << piece;
    }
}

TEST(Sha256, Instructions_GiveTheSameStateAsThePortableRounds) {
    // A trial run on zeros, whose result is thrown away; the return value tells whether the
    // processor has the instructions.
    std::uint32_t probe[8] = {};
    const std::uint8_t block[64] = {};
    if (!detail::Sha256InstructionBlocks(probe, block, 1))
        GTEST_SKIP() << "this processor has no SHA instructions";
    // A fixed seed gives the same blocks on each run, so a failure can be repeated.
    std::mt19937 random(2026);
    for (const std::size_t blocks : {1u, 2u, 3u, 16u, 37u}) {
        SCOPED_TRACE(blocks);
        std::vector<std::uint8_t> data(blocks * 64);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        std::uint32_t portable[8], instructions[8];
        // One draw goes into both states, so they start equal. Random words instead of the
        // standard's initial ones also cover states as they occur in mid-message. With more than
        // one block, the state has to carry over from each block to the next.
        for (int i = 0; i < 8; ++i) portable[i] = instructions[i] = static_cast<std::uint32_t>(random());
        detail::Sha256PortableBlocks(portable, data.data(), blocks);
        ASSERT_TRUE(detail::Sha256InstructionBlocks(instructions, data.data(), blocks));
        EXPECT_EQ(std::memcmp(portable, instructions, sizeof portable), 0);
    }
}

}  // namespace
}  // namespace kelvane
