// MacBinary recognition: every field whose value is fixed must have it, the name must be the
// member's, and the fork lengths must account for every byte.
#include "unpack/MacBinary.h"

#include "base/ByteOrder.h"

namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kNameField = 63;  // bytes 2..64: the name, zeros after it

std::uint64_t Padded(std::uint64_t n) {
    return (n + kHeaderSize - 1) / kHeaderSize * kHeaderSize;
}

}  // namespace

std::optional<MacBinaryFork> MacBinaryDataFork(std::span<const std::uint8_t> head, std::uint64_t totalSize,
                                               std::string_view name) {
    const std::size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    if (head.size() < kHeaderSize || totalSize < kHeaderSize || name.empty() || name.size() > kNameField) {
        return std::nullopt;
    }
    const std::uint8_t* h = head.data();
    // Version byte, the two bytes that must be zero, and the length of the name.
    if (h[0] != 0 || h[74] != 0 || h[82] != 0 || h[1] != name.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kNameField; ++i) {
        const std::uint8_t expected = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
        if (h[2 + i] != expected) {
            return std::nullopt;
        }
    }
    // A secondary header or a Get Info comment would add bytes we do not account for.
    if (bytes::ReadBe16(h + 120) != 0 || bytes::ReadBe16(h + 99) != 0) {
        return std::nullopt;
    }
    const std::uint64_t data = bytes::ReadBe32(h + 83);
    const std::uint64_t resource = bytes::ReadBe32(h + 87);
    const std::uint64_t size = totalSize;
    // Both forks padded, or the last one (the data fork when there is no resource fork) unpadded.
    const bool consistent = resource == 0 ? (size == kHeaderSize + data || size == kHeaderSize + Padded(data))
                                          : (size == kHeaderSize + Padded(data) + resource ||
                                             size == kHeaderSize + Padded(data) + Padded(resource));
    if (!consistent) {
        return std::nullopt;
    }
    return MacBinaryFork{kHeaderSize, static_cast<std::size_t>(data)};
}
