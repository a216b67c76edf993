// One libFuzzer target: KORVEX_FUZZ_READER names the reader of readers.h it runs.
#include "programs.h"
#include "readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return fuzzreaders::KORVEX_FUZZ_READER(data, size);
}
