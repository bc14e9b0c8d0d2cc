// End-to-end runs of the built program: translation.
#include <gtest/gtest.h>
