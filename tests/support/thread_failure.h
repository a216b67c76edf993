// Makes the next `count` thread starts of the process fail with EAGAIN (std::thread then throws).
#pragma once

void failThreadStarts(int count);
