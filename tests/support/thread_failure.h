// Makes the next `count` thread starts of the process fail with EAGAIN (std::thread then throws),
// where threadStartsCanFail(): on Linux, not on Windows (whose thread library is linked in whole).
#pragma once

bool threadStartsCanFail();
void failThreadStarts(int count);
