// The start that every fuzz target shares, under libFuzzer and in the replay alike.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    silenceStdout();
    return 0;
}
