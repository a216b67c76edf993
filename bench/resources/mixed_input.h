// A fixed test input for the packer's benchmark: text, pictures, binary tables and noise in
// interleaved pieces, the same bytes on every run that has the same pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchinput {

using Bytes = std::vector<uint8_t>;

// `size` bytes: about 30% text, 30% pictures (the given files, then synthesised ones as PCX),
// 30% binary tables and 10% noise, cut into pieces of 16 to 256 KiB and shuffled.
Bytes mixedInput(size_t size, const std::vector<Bytes>& pictures);

}   // namespace benchinput
