// The XM converter over real files.
#include <gtest/gtest.h>
