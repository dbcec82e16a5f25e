// Split-packet reassembly on a sequence of datagrams: each is a 2-byte length and that many bytes.
#include "vextral/a2s/datagram.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vextral::a2s::SplitAssembler assembler;
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::size_t length = static_cast<std::size_t>(data[at] | (data[at + 1] << 8));
        const std::size_t available = size - at - 2;
        const std::size_t taken = length < available ? length : available;
        const auto step = assembler.accept(vextral::a2s::ByteView(data + at + 2, taken));
        at += 2 + taken;
        if (!step || step->has_value()) {
            break;
        }
    }
    return 0;
}
